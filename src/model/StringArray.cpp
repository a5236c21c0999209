/*
 * Builds and reads arrays of strings in which each dimension has its own lower bound and count,
 * while the items lie in one flat vector, row after row. Tables and non-string arrays get their
 * storage from Shaped; a list takes over the vector it is given. The item count must equal the
 * product of the dimension counts, because the accessors check an index against the dimensions and
 * then read the vector unchecked. A wrong number of dimensions or an index out of range throws
 * std::out_of_range.
 */
#include "qel/StringArray.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace qel {

// One dimension of count 0, not zero dimensions: the default is an empty list, whose UpperBound(0)
// is -1.
StringArray::StringArray() : m_Dimensions{{0, 0}} {}

StringArray StringArray::List(std::vector<std::string> items, int32_t lowerBound) {
  StringArray a;
  // The size has to be read before the next line moves the items away.
  a.m_Dimensions = {{lowerBound, static_cast<uint32_t>(items.size())}};
  a.m_Items = std::move(items);
  return a;
}

StringArray StringArray::List(std::initializer_list<const char*> items, int32_t lowerBound) {
  std::vector<std::string> v;
  v.reserve(items.size());
  // A null pointer becomes an empty string, since building a std::string from null is undefined.
  for (const char* s : items) v.emplace_back(s ? s : "");
  return List(std::move(v), lowerBound);
}

StringArray StringArray::Table(uint32_t rows, uint32_t columns, int32_t rowLowerBound,
                               int32_t columnLowerBound) {
  return Shaped({{rowLowerBound, rows}, {columnLowerBound, columns}});
}

StringArray StringArray::Table(const std::vector<std::vector<std::string>>& rows,
                               int32_t rowLowerBound, int32_t columnLowerBound) {
  // The longest row sets the width and shorter rows are padded with empty strings: {a, b, c} and
  // {d} make a 2 by 3 table with d at flat place 1 * 3 + 0 = 3 and places 4 and 5 empty.
  std::size_t columns = 0;
  for (const auto& r : rows) columns = std::max(columns, r.size());
  StringArray a = Table(static_cast<uint32_t>(rows.size()), static_cast<uint32_t>(columns),
                        rowLowerBound, columnLowerBound);
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (std::size_t c = 0; c < rows[r].size(); ++c) a.m_Items[r * columns + c] = rows[r][c];
  return a;
}

StringArray StringArray::Shaped(std::vector<ArrayDimension> dimensions) {
  StringArray a;
  // The product starts at 1, so counts 2 and 3 give 6 items; without dimensions it must be 0, or
  // one stray item would appear.
  std::size_t total = dimensions.empty() ? 0 : 1;
  for (const auto& d : dimensions) total *= d.count;
  a.m_Dimensions = std::move(dimensions);
  a.m_Items.assign(total, std::string());
  return a;
}

// The storage is still filled with empty strings; the flag keeps such an array unequal to a string
// array of the same shape.
StringArray StringArray::NotStrings(std::vector<ArrayDimension> dimensions) {
  StringArray a = Shaped(std::move(dimensions));
  a.m_HoldsStrings = false;
  return a;
}

int64_t StringArray::UpperBound(std::size_t d) const {
  const ArrayDimension& dim = m_Dimensions.at(d);
  // Widened to 64 bits first, so a high lower bound plus a large count cannot overflow. Lower
  // bound 1 and count 3 give 3; count 0 gives one less than the lower bound.
  return static_cast<int64_t>(dim.lowerBound) + static_cast<int64_t>(dim.count) - 1;
}

const std::string& StringArray::At(int64_t index) const {
  if (m_Dimensions.size() != 1)
    throw std::out_of_range("the array is not a list: it has " + std::to_string(m_Dimensions.size()) + " dimensions");
  int64_t i = index - m_Dimensions[0].lowerBound;
  if (i < 0 || i >= static_cast<int64_t>(m_Dimensions[0].count))
    throw std::out_of_range("the list has no item at index " + std::to_string(index));
  return m_Items[static_cast<std::size_t>(i)];
}

std::string& StringArray::At(int64_t index) {
  // Casting const away is sound because this overload runs only on a non-const array.
  return const_cast<std::string&>(static_cast<const StringArray&>(*this).At(index));
}

std::size_t StringArray::Offset(int64_t row, int64_t column) const {
  if (m_Dimensions.size() != 2)
    throw std::out_of_range("the array is not a table: it has " + std::to_string(m_Dimensions.size()) + " dimensions");
  int64_t r = row - m_Dimensions[0].lowerBound;
  int64_t c = column - m_Dimensions[1].lowerBound;
  // The column needs its own check: one past the row's end would otherwise land on the next row's
  // first item.
  if (r < 0 || r >= static_cast<int64_t>(m_Dimensions[0].count) || c < 0 ||
      c >= static_cast<int64_t>(m_Dimensions[1].count))
    throw std::out_of_range("the table has no item at row " + std::to_string(row) + ", column " +
                            std::to_string(column));
  // With both lower bounds 1 and 3 columns, row 2, column 3 becomes r = 1, c = 2 and so place 1 *
  // 3 + 2 = 5.
  return static_cast<std::size_t>(r) * m_Dimensions[1].count + static_cast<std::size_t>(c);
}

const std::string& StringArray::At(int64_t row, int64_t column) const {
  return m_Items[Offset(row, column)];
}

std::string& StringArray::At(int64_t row, int64_t column) { return m_Items[Offset(row, column)]; }

// Shape counts as well as content: the same items under lower bounds 0 and 1 differ, as do a 2 by
// 3 and a 3 by 2 table with identical flat items.
bool StringArray::operator==(const StringArray& other) const {
  if (m_HoldsStrings != other.m_HoldsStrings || m_Dimensions.size() != other.m_Dimensions.size())
    return false;
  for (std::size_t d = 0; d < m_Dimensions.size(); ++d)
    if (m_Dimensions[d].lowerBound != other.m_Dimensions[d].lowerBound ||
        m_Dimensions[d].count != other.m_Dimensions[d].count)
      return false;
  return m_Items == other.m_Items;
}

}  // namespace qel
