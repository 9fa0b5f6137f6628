// Downloads into a tone folder that already holds a capture of the same name: a capture of
// another tone (which saved projects may play) is never replaced; the same capture of the
// same tone downloaded again replaces its own file.
#include "CaptureDownload.h"
#include "CaptureLibrary.h"
#include "ClientFixture.h"

namespace vantoli
{
namespace
{
struct LibraryCollision : test::ClientFixture
{
    History history { folder.file ("history.json") };
    juce::File library = folder.file ("Library");

    void SetUp() override
    {
        ClientFixture::SetUp();
        ASSERT_TRUE (signIn().ok);
    }

    ApplyOutcome apply (const juce::String& toneId, const juce::String& modelId, const juce::String& title)
    {
        return downloadCapture (*client, history, library, { toneId, modelId, title, "amp", "key.png", 0 });
    }
};
} // namespace

TEST_F (LibraryCollision, AnotherTonesCaptureKeepsItsFileAndTheSameToneReplacesItsOwn)
{
    // A tone of another id, with the same title and a capture of the same name, came first.
    const auto first = apply ("t1", "t1-a1", "Shared Title");
    ASSERT_TRUE (first.done) << first.message;
    const juce::File theirs (first.saved.path);
    T3kTone otherTone;
    otherTone.id = "t-other";
    T3kModel otherModel;
    otherModel.id = "m-other";
    otherModel.name = "Plexi Crunch A1";
    library::writeSidecar (otherTone, otherModel, theirs);
    ASSERT_TRUE (theirs.replaceWithText ("the other tone's capture"));

    const auto mine = apply ("t1", "t1-a1", "Shared Title");
    ASSERT_TRUE (mine.done) << mine.message;
    EXPECT_EQ (mine.saved.path, theirs.getSiblingFile ("Plexi Crunch A1 (2).nam").getFullPathName());
    EXPECT_EQ (theirs.loadFileAsString(), "the other tone's capture");
    EXPECT_EQ (juce::JSON::parse (library::sidecarFileFor (theirs))["tone_id"].toString(), "t-other");
    const juce::File myFile (mine.saved.path);
    EXPECT_EQ (juce::JSON::parse (library::sidecarFileFor (myFile))["tone_id"].toString(), "t1");

    // Downloaded again: its own file is replaced, no third copy appears.
    ASSERT_TRUE (myFile.replaceWithText ("stale"));
    const auto again = apply ("t1", "t1-a1", "Shared Title");
    ASSERT_TRUE (again.done) << again.message;
    EXPECT_EQ (again.saved.path, mine.saved.path);
    EXPECT_NE (myFile.loadFileAsString(), "stale");
    EXPECT_EQ (theirs.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*.nam").size(), 2);
    EXPECT_EQ (history.load().front().path, mine.saved.path);
}
} // namespace vantoli
