// Firmware images: an ordered list of address-tagged byte runs, with the Intel HEX, Motorola
// S-record and raw BIN readers and writers, and the image interface the loader engine works
// through (result codes ImageOk, ImageCannotRead, ImageFailed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "maps/device_map.h"

namespace varnel {

class TextSource;

// The readers' message for a name that is a folder, a pipe, a device or anything else that is
// not a regular file.
inline constexpr const char* kNotRegularFile = "FILE : not a regular file!";

// The caller's side of one element: Data is the caller's buffer (or null to learn Size only).
struct ImageElement {
  uint32_t Address = 0;
  uint32_t Size = 0;
  uint8_t* Data = nullptr;
};

class CMyImage {
 public:
  CMyImage();                                      // empty, valid
  explicit CMyImage(const DeviceMap& map);         // one 0xFF element per selected page
  explicit CMyImage(const std::string& fileName);  // read by extension; IsValid from the reader
  virtual ~CMyImage();
  CMyImage(const CMyImage&) = delete;
  CMyImage& operator=(const CMyImage&) = delete;

  int SetElement(int index, bool insert, uint32_t address, uint32_t size, const uint8_t* data);
  int GetElement(int index, ImageElement* out) const;
  void AppendData(uint32_t address, uint32_t size, const uint8_t* data);
  void SortAndMerge();
  int ClipToMap(const DeviceMap& map);

  int ReadHexFile(const char* fileName);
  int WriteHexFile(const char* fileName) const;
  int ReadS19File(const char* fileName);
  int WriteS19File(const char* fileName) const;
  int ReadBinFile(const char* fileName);
  int SaveToFile(const char* fileName) const;

  // The HEX and S-record readers over text already in memory (the file readers' own parsers, for
  // callers that hold the text, and for the fuzz targets). Same results and messages.
  int ReadHexText(const char* text, size_t size);
  int ReadS19Text(const char* text, size_t size);

  int ElementCount() const;
  bool IsValid() const { return isValid_ != 0; }
  const char* ErrorText() const { return errorText_.c_str(); }
  // Left by the HEX and S-record readers when a file reads as sound but may have been cut short:
  // it has no end record, or its S5 record count disagrees with its data records. Empty
  // otherwise. Such files are still read (other tools write them); callers warn.
  const std::string& CutShortText() const { return cutShort_; }

  // Read-only view of element `index` for tools and tests (no copy).
  struct View {
    uint32_t Address;
    uint32_t Size;
    const uint8_t* Data;
  };
  View ElementView(int index) const;

 private:
  struct Element {
    uint32_t Address;
    std::vector<uint8_t> Data;
  };
  void AppendPiece(uint32_t address, uint32_t size, const uint8_t* data);
  int ParseHex(TextSource& source);
  int ParseS19(TextSource& source);
  using Parser = int (CMyImage::*)(TextSource&);
  int ReadTextFile(const char* fileName, Parser parse);
  // Opens a file for reading only when it is a regular file; otherwise ErrorText says so.
  bool RegularFileOrRefuse(const char* fileName);
  std::FILE* OpenRegularFile(const char* fileName);
  int ParseGuarded(TextSource& source, Parser parse, size_t textSize);
  void SetLineError(unsigned line, const char* what);
  std::string errorText_;
  std::string cutShort_;
  std::vector<std::unique_ptr<Element>> elements_;
  int32_t isValid_ = 1;
  size_t reserveHint_ = 0;  // during a read: room to reserve for the first element (text size / 2)
  friend class ImageReaderAccess;
};

// Result codes of the image interface.
enum ImageResult : uint32_t {
  ImageOk = 0x12340000,
  ImageCannotRead = 0x12346005,
  ImageFailed = 0x12346008,
};

// The image interface. `currentMap` is the engine's current device map (null when none is loaded).
ImageResult CreateEmptyImage(std::unique_ptr<CMyImage>& out);
ImageResult CreateImageFromMap(const DeviceMap* currentMap, std::unique_ptr<CMyImage>& out);
ImageResult GetImageElementCount(const CMyImage* image, int* count);
ImageResult SetImageElement(CMyImage* image, int index, bool insert, uint32_t address,
                            uint32_t size, const uint8_t* data);
ImageResult GetImageElement(const CMyImage* image, int index, ImageElement* element);
ImageResult ClipImageToMap(const DeviceMap* currentMap, CMyImage* image);
ImageResult OpenImageFile(const char* fileName, std::unique_ptr<CMyImage>& out);
ImageResult SaveImageFile(const CMyImage* image, const char* fileName);

// A run of addresses, both ends included.
struct AddressRange {
  uint32_t First = 0;
  uint32_t Last = 0;
  bool operator==(const AddressRange&) const = default;
};

// The bytes of `image` that ClipToMap(map) would drop (they lie in no selected writable page), in
// address order, touching runs joined; and their number.
std::vector<AddressRange> BytesOutsideMap(const CMyImage& image, const DeviceMap& map);
uint64_t RangeBytes(const std::vector<AddressRange>& ranges);
// "N bytes lie (1 byte lies) outside the device's flash and are not written: 0x20000000-0x200000FF,
// ..." (at most `shown` ranges are listed).
std::string DroppedBytesText(const std::vector<AddressRange>& ranges, size_t shown = 8);

// The extension of a file name (from the last dot of its name part, dot included), upper-cased;
// empty when the name has no dot.
std::string ImageFileExtension(const std::string& fileName);

// Writes the bytes from address `low` to `high` (exclusive) as a raw file: the elements where they
// lie, 0xFF where none lies; elements beyond the span must not exist. The runs and gaps go out as
// they come, without a copy of the span. False when the file cannot be written.
bool WriteBinSpan(const CMyImage& image, const char* fileName, uint64_t low, uint64_t high);

}  // namespace varnel
