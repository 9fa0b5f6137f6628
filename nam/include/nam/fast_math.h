// Engine-wide switches callable from code built for the x86-64 baseline. They
// forward to nam::activations::Activation, whose header needs Eigen.
#pragma once

namespace nam::activations
{
// Makes every "Tanh" built from now on the rational approximation.
void enable_fast_tanh();
void disable_fast_tanh();
bool fast_tanh_enabled();
} // namespace nam::activations
