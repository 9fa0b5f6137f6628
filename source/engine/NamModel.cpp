/*
 * Stores the quality, then resizes a slimmable capture to it.
 */
#include "NamModel.h"

namespace vantoli
{
void NamModel::setQuality (double value)
{
    quality = value;
    if (slimmable != nullptr)
        slimmable->SetSlimmableSize (value);
}
} // namespace vantoli
