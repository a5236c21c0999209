// Feature-code comparison.
//
// Codes compare without regard to ASCII case, and a `*` ends the significant part of
// a code: only the characters before it take part. When the looked-up code holds a
// star its position decides; otherwise the catalogue name's star does.
#include "inputs/FeatureCodes.h"

#include <algorithm>

namespace qel {

namespace {

inline unsigned char Fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

// Byte-wise comparison of the first `na` bytes of a with the first `nb` bytes of b,
// after folding A-Z to lower case; a leading part sorts first.
int FoldCompare(const char* a, std::size_t na, const char* b, std::size_t nb) {
  std::size_t n = std::min(na, nb);
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char ca = Fold(static_cast<unsigned char>(a[i]));
    unsigned char cb = Fold(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (na == nb) return 0;
  return na < nb ? -1 : 1;
}

}  // namespace

int CompareFeatureCodes(const std::string& a, const std::string& b) {
  std::size_t p = a.find('*');
  if (p == std::string::npos) p = b.find('*');
  if (p == std::string::npos) return FoldCompare(a.data(), a.size(), b.data(), b.size());
  // A text shorter than the significant part takes part whole.
  return FoldCompare(a.data(), std::min(p, a.size()), b.data(), std::min(p, b.size()));
}

}  // namespace qel
