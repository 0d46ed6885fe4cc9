// The little arithmetic icon drawing needs, without the C math library
// (system code reaches the host only through the platform).
#pragma once

namespace quill {

// Nearest integer of a non-negative value, halves rounded up (lround there).
constexpr long RoundNonNegative(double value) { return static_cast<long>(value + 0.5); }

// The square root by Newton's iteration; 0 for values not above 0.
constexpr double SquareRoot(double value) {
  if (value <= 0) return 0;
  double root = value > 1 ? value : 1;
  for (int i = 0; i < 64; ++i) {
    const double next = 0.5 * (root + value / root);
    if (next == root) break;
    root = next;
  }
  return root;
}

}  // namespace quill
