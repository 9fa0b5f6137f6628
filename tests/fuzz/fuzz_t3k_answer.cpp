// Fuzzes the body of a TONE3000 answer: it becomes the text of a 200 answer the way the
// client's HTTP reading makes it, then goes through every reader of answers (tone pages,
// captures, token answers) and, taken as an address, through the reading of the sign-in
// reply that ends on the redirect URI.
#include "CatalogueReading.h"
#include "CataloguePayloads.h"
#include "Http.h"
#include "ServiceConfig.h"
#include "SignIn.h"
#include "TokenAnswer.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    vantoli::http::Response response;
    response.status = 200;
    response.body = juce::String::createStringFromData (data, (int) size);

    const auto answer = response.json();
    const auto list = vantoli::catalogue::readToneList (answer);
    for (const auto& tone : list.tones)
        (void) juce::JSON::toString (vantoli::payloads::tone (tone), true);

    const auto model = vantoli::catalogue::readModel (answer);
    (void) juce::JSON::toString (vantoli::payloads::model (model), true);
    (void) vantoli::catalogue::isImpulseResponseUrl (model.modelUrl);
    if (const auto* models = answer["data"].getArray())
        for (const auto& element : *models)
            (void) vantoli::catalogue::readModel (element);

    (void) vantoli::readTokenAnswer (answer);

    const auto reply = vantoli::readAuthReply (response.body);
    (void) reply;
    (void) vantoli::matchesRedirect (response.body, vantoli::ServiceConfig::redirectUri);
    return 0;
}
