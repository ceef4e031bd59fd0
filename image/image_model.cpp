// CMyImage: construction, element access, appending decoded records, sorting and merging, and
// clipping to a device map. Element ends are computed in 64 bits, so an element that reaches the
// top of the 32-bit address space never appears to touch one at address 0.
#include <algorithm>
#include <cstring>
#include <new>

#include "image/image.h"
#include "image/large_buffer.h"

namespace varnel {

namespace {

constexpr uint64_t kAddressSpace = uint64_t{1} << 32;
constexpr uint64_t kMaxElementSize = 0xFFFFFFFFu;

}  // namespace

CMyImage::CMyImage() = default;

CMyImage::CMyImage(const DeviceMap& map) {
  const size_t count = std::min<size_t>(map.PageCount, map.Pages.size());
  for (size_t i = 0; i < count; ++i) {
    const MapPage& page = map.Pages[i];
    if (!page.Selected) continue;
    auto element = std::make_unique<Element>();
    element->Address = page.Address;
    element->Data.assign(page.Size, 0xFF);
    elements_.push_back(std::move(element));
  }
}

CMyImage::~CMyImage() {
  // Last to first, as the elements were handed out.
  while (!elements_.empty()) elements_.pop_back();
}

int CMyImage::ElementCount() const {
  return static_cast<int>(elements_.size());
}

CMyImage::View CMyImage::ElementView(int index) const {
  if (static_cast<size_t>(static_cast<unsigned>(index)) >= elements_.size()) {
    return {0, 0, nullptr};
  }
  const Element& e = *elements_[static_cast<size_t>(index)];
  return {e.Address, static_cast<uint32_t>(e.Data.size()), e.Data.data()};
}

int CMyImage::SetElement(int index, bool insert, uint32_t address, uint32_t size,
                         const uint8_t* data) {
  if (isValid_ == 0) return 0;
  const size_t at = static_cast<unsigned>(index);
  if (at > elements_.size()) return 0;
  if (!insert && at == elements_.size()) return 0;
  if (size != 0 && data == nullptr) return 0;
  // The new bytes are copied before anything changes, so a failed allocation leaves the image as
  // it was.
  std::vector<uint8_t> bytes(data, data + size);
  if (insert) {
    auto element = std::make_unique<Element>();
    element->Address = address;
    element->Data = std::move(bytes);
    elements_.insert(elements_.begin() + static_cast<std::ptrdiff_t>(at), std::move(element));
  } else {
    Element& e = *elements_[at];
    e.Address = address;
    e.Data = std::move(bytes);
  }
  return 1;
}

int CMyImage::GetElement(int index, ImageElement* out) const {
  if (isValid_ == 0 || out == nullptr) return 0;
  const size_t at = static_cast<unsigned>(index);
  if (at >= elements_.size()) return 0;
  const Element& e = *elements_[at];
  out->Address = e.Address;
  out->Size = static_cast<uint32_t>(e.Data.size());
  if (out->Data != nullptr && !e.Data.empty()) {
    std::memcpy(out->Data, e.Data.data(), e.Data.size());
  }
  return 1;
}

void CMyImage::AppendData(uint32_t address, uint32_t size, const uint8_t* data) {
  if (size != 0 && data == nullptr) return;
  // Bytes past the top of the address space continue at address 0 (addresses are taken modulo
  // 2^32); they go into an element of their own so that no element wraps.
  const uint64_t room = kAddressSpace - address;
  if (size > room) {
    const auto first = static_cast<uint32_t>(room);
    AppendPiece(address, first, data);
    AppendPiece(0, size - first, data + first);
    return;
  }
  AppendPiece(address, size, data);
}

void CMyImage::AppendPiece(uint32_t address, uint32_t size, const uint8_t* data) {
  if (!elements_.empty()) {
    Element& last = *elements_.back();
    const uint64_t end = uint64_t{last.Address} + last.Data.size();
    if (end == address && last.Data.size() + size <= kMaxElementSize) {
      last.Data.insert(last.Data.end(), data, data + size);
      return;
    }
  }
  auto element = std::make_unique<Element>();
  element->Address = address;
  if (elements_.empty() && reserveHint_ > size) {
    try {
      element->Data.reserve(static_cast<size_t>(std::min<uint64_t>(reserveHint_, kMaxElementSize)));
      AdviseLargeBuffer(element->Data.data(), element->Data.capacity());
    } catch (const std::bad_alloc&) {
      // only a hint: the element grows as it goes
    }
  }
  element->Data.assign(data, data + size);
  elements_.push_back(std::move(element));
}

void CMyImage::SortAndMerge() {
  std::stable_sort(elements_.begin(), elements_.end(),
                   [](const std::unique_ptr<Element>& a, const std::unique_ptr<Element>& b) {
                     return a->Address < b->Address;
                   });
  if (elements_.size() < 2) return;
  // A run of touching elements collapses into its first element. The run's total is known before
  // any copy, so each byte is copied once: no quadratic regrowth on long chains.
  size_t out = 0;
  size_t i = 0;
  while (i < elements_.size()) {
    size_t j = i + 1;
    uint64_t total = elements_[i]->Data.size();
    uint64_t end = uint64_t{elements_[i]->Address} + total;
    while (j < elements_.size() && elements_[j]->Address == end &&
           total + elements_[j]->Data.size() <= kMaxElementSize) {
      total += elements_[j]->Data.size();
      end += elements_[j]->Data.size();
      ++j;
    }
    if (j > i + 1) {
      std::vector<uint8_t>& head = elements_[i]->Data;
      head.reserve(static_cast<size_t>(total));
      for (size_t k = i + 1; k < j; ++k) {
        head.insert(head.end(), elements_[k]->Data.begin(), elements_[k]->Data.end());
        elements_[k].reset();
      }
    }
    if (out != i) elements_[out] = std::move(elements_[i]);
    ++out;
    i = j;
  }
  elements_.resize(out);
}

int CMyImage::ClipToMap(const DeviceMap& map) {
  if (isValid_ == 0) return 0;
  std::vector<const MapPage*> pages;
  const size_t count = std::min<size_t>(map.PageCount, map.Pages.size());
  for (size_t i = 0; i < count; ++i) {
    const MapPage& page = map.Pages[i];
    if (page.Selected && (page.Type & 1u) != 0) pages.push_back(&page);
  }
  // Each element gives one piece per qualifying page it touches, in page-table order; the new
  // list is built aside and swapped in, so the image is unchanged if storage runs out.
  std::vector<std::unique_ptr<Element>> pieces;
  for (const auto& element : elements_) {
    const uint64_t start = element->Address;
    const uint64_t end = start + element->Data.size();
    for (const MapPage* page : pages) {
      const uint64_t pageStart = page->Address;
      const uint64_t pageEnd = pageStart + page->Size;
      if (!(start < pageEnd && end > pageStart)) continue;
      const uint64_t from = std::max(start, pageStart);
      const uint64_t to = std::min(end, pageEnd);
      auto piece = std::make_unique<Element>();
      piece->Address = static_cast<uint32_t>(from);
      const uint8_t* bytes = element->Data.data() + (from - start);
      piece->Data.assign(bytes, bytes + (to - from));
      pieces.push_back(std::move(piece));
    }
  }
  elements_.swap(pieces);
  return 1;
}

}  // namespace varnel
