// The program variable table. Lookup goes through a hash map; the writing order is
// derived from the order in which names were first added, laid out the way a chained
// hash table of 17 buckets lists its entries.
#include "model/ProgramVarTable.h"

namespace qel {

namespace {

// The bucket count of the writing order. The table of earlier compilers kept 17
// buckets only while it held at most 38 entries and then grew, which changed its
// order; we keep 17 buckets for any number of names, so the order in which more than
// 38 variables are written is our own fixed order, not theirs.
constexpr uint32_t kWriteOrderBuckets = 17;

}  // namespace

uint32_t CProgramVarTable::Hash(const std::string& name) {
  uint32_t h = 0;
  for (char c : name) {
    // Each byte counts as a signed 8-bit value: bytes from 0x80 up subtract.
    const int32_t b = static_cast<int8_t>(static_cast<unsigned char>(c));
    h = h * 33u + static_cast<uint32_t>(b);
  }
  return h;
}

void CProgramVarTable::Set(const std::string& name, const std::string& value) {
  auto [it, added] = m_Values.try_emplace(name, value);
  if (added) {
    m_AddOrder.push_back(name);
  } else {
    // A replaced value keeps the name's place in the writing order.
    it->second = value;
  }
}

bool CProgramVarTable::Insert(const std::string& name, const std::string& value) {
  if (!m_Values.try_emplace(name, value).second) return false;
  m_AddOrder.push_back(name);
  return true;
}

const std::string* CProgramVarTable::Find(const std::string& name) const {
  auto it = m_Values.find(name);
  return it == m_Values.end() ? nullptr : &it->second;
}

void CProgramVarTable::Clear() {
  m_Values.clear();
  m_AddOrder.clear();
}

std::vector<std::pair<std::string, std::string>> CProgramVarTable::WriteOrder() const {
  // Walking the names from the newest to the oldest puts the most recently added
  // name first within each bucket.
  std::vector<std::vector<const std::string*>> buckets(kWriteOrderBuckets);
  for (auto name = m_AddOrder.rbegin(); name != m_AddOrder.rend(); ++name)
    buckets[Hash(*name) % kWriteOrderBuckets].push_back(&*name);

  std::vector<std::pair<std::string, std::string>> entries;
  entries.reserve(m_AddOrder.size());
  for (const auto& bucket : buckets)
    for (const std::string* name : bucket) entries.emplace_back(*name, m_Values.at(*name));
  return entries;
}

}  // namespace qel
