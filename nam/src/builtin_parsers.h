// The registration objects of the architectures built into the engine. The loader
// refers to each of them so that a static link keeps every registering source.
// Each new architecture adds its helper here and to kBuiltinParsers in get_dsp.cpp.
#pragma once

#include "nam/get_dsp.h"

namespace nam
{
namespace wavenet
{
extern ConfigParserHelper parser_registration;
}
namespace lstm
{
extern ConfigParserHelper parser_registration;
}
namespace convnet
{
extern ConfigParserHelper parser_registration;
}
namespace linear
{
extern ConfigParserHelper parser_registration;
}
namespace container
{
extern ConfigParserHelper parser_registration;
}
} // namespace nam
