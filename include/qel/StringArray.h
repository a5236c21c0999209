// A host's array of strings, as the compiler's interface takes it.
//
// It carries what an automation safe array carries: the number of dimensions, each
// dimension's lower bound and element count, whether the elements are strings at
// all, and the strings. The engine checks those properties itself (an array that is
// not of strings, a table that is not two-dimensional, any lower bound), so an
// automation binding maps its arrays onto this type one to one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "qel/Export.h"

namespace qel {

struct ArrayDimension {
  int32_t lowerBound = 0;
  uint32_t count = 0;
};

class QEL_API StringArray {
 public:
  // A one-dimensional array of no strings, lower bound 0.
  StringArray();

  // A one-dimensional array holding `items`, indexed from `lowerBound`.
  static StringArray List(std::vector<std::string> items, int32_t lowerBound = 0);
  static StringArray List(std::initializer_list<const char*> items, int32_t lowerBound = 0);

  // A two-dimensional table: `rows` rows of `columns` cells, all empty, with the
  // given lower bounds. Fill it with At(row, column).
  static StringArray Table(uint32_t rows, uint32_t columns, int32_t rowLowerBound = 0,
                           int32_t columnLowerBound = 0);
  static StringArray Table(const std::vector<std::vector<std::string>>& rows,
                           int32_t rowLowerBound = 0, int32_t columnLowerBound = 0);

  // An array of any shape. Elements are stored with the last dimension varying
  // fastest (row by row for a table).
  static StringArray Shaped(std::vector<ArrayDimension> dimensions);

  // An array whose elements are not strings (numbers, say): the engine refuses it.
  static StringArray NotStrings(std::vector<ArrayDimension> dimensions = {{0, 0}});

  bool HoldsStrings() const { return m_HoldsStrings; }
  std::size_t Dimensions() const { return m_Dimensions.size(); }
  const ArrayDimension& Dimension(std::size_t d) const { return m_Dimensions.at(d); }
  int32_t LowerBound(std::size_t d) const { return m_Dimensions.at(d).lowerBound; }
  // The highest valid index of dimension d (LowerBound - 1 for an empty dimension).
  int64_t UpperBound(std::size_t d) const;
  std::size_t Size() const { return m_Items.size(); }

  // Element access with host indices (each from its dimension's lower bound).
  // Throws std::out_of_range for an index outside the bounds.
  const std::string& At(int64_t index) const;
  std::string& At(int64_t index);
  const std::string& At(int64_t row, int64_t column) const;
  std::string& At(int64_t row, int64_t column);

  // Storage order access, 0 .. Size()-1.
  const std::vector<std::string>& Items() const { return m_Items; }
  std::vector<std::string>& Items() { return m_Items; }

  bool operator==(const StringArray& other) const;
  bool operator!=(const StringArray& other) const { return !(*this == other); }

 private:
  std::size_t Offset(int64_t row, int64_t column) const;

  bool m_HoldsStrings = true;
  std::vector<ArrayDimension> m_Dimensions;
  std::vector<std::string> m_Items;
};

}  // namespace qel
