// Floating-pin records: one table row applied to one phase.
#pragma once

#include <cstdint>
#include <string>

namespace qel {

struct CFloatingPin {
  std::string m_Wire;
  std::string m_Fixture;
  std::string m_Feature;
  int32_t m_PinId = -1;
  bool m_Floated = false;
};

struct CFeatureFloatingPin {
  std::string m_Feature;
  CFloatingPin m_Pin;
};

}  // namespace qel
