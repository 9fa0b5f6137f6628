// Reading a model's flat weight list in order: every building block takes its
// parameters from one shared position and leaves it after them.
#pragma once

#include <stdexcept>
#include <vector>

namespace nam
{
using WeightIterator = std::vector<float>::const_iterator;

// The next weight; a list that ends too soon is never read past.
inline float next_weight(WeightIterator& it, WeightIterator end)
{
    if (it == end)
        throw std::out_of_range("weight list exhausted");
    return *it++;
}
} // namespace nam
