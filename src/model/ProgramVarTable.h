// The program variable table: a hash map from name to value whose writing order is
// that of a 17-bucket chained hash table (h = h * 33 + signed byte; within a bucket
// the most recently added name first), so compiled programs list their variables in
// the same order as those of earlier compilers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qel {

class CProgramVarTable {
 public:
  // Enters name -> value, replacing the value of a name already present.
  void Set(const std::string& name, const std::string& value);
  // Enters name -> value only when the name is not yet present.
  bool Insert(const std::string& name, const std::string& value);
  const std::string* Find(const std::string& name) const;
  bool Contains(const std::string& name) const { return Find(name) != nullptr; }
  void Clear();
  std::size_t Size() const { return m_Values.size(); }

  // Every entry, in writing order.
  std::vector<std::pair<std::string, std::string>> WriteOrder() const;

  static uint32_t Hash(const std::string& name);

 private:
  std::unordered_map<std::string, std::string> m_Values;
  // Names in the order they were first added; the writing order is derived from it.
  std::vector<std::string> m_AddOrder;
};

}  // namespace qel
