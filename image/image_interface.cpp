// The image interface the loader engine works through, the choice of reader by extension, and
// construction from a file. No exception leaves this file: a failed allocation is ImageFailed.
#include <new>

#include "image/image.h"

namespace varnel {

std::string ImageFileExtension(const std::string& fileName) {
  // The name part starts after the last folder separator of either kind; a dot in a folder name
  // does not count.
  const size_t slash = fileName.find_last_of("/\\");
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = fileName.rfind('.');
  if (dot == std::string::npos || dot < nameStart) return {};
  std::string extension = fileName.substr(dot);
  for (char& c : extension) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return extension;
}

CMyImage::CMyImage(const std::string& fileName) {
  const std::string extension = ImageFileExtension(fileName);
  if (extension == ".S19") {
    isValid_ = ReadS19File(fileName.c_str());
  } else if (extension == ".HEX") {
    isValid_ = ReadHexFile(fileName.c_str());
  } else if (extension == ".BIN") {
    isValid_ = ReadBinFile(fileName.c_str());
  } else {
    isValid_ = 0;
  }
}

ImageResult CreateEmptyImage(std::unique_ptr<CMyImage>& out) {
  try {
    out = std::make_unique<CMyImage>();
    return ImageOk;
  } catch (const std::bad_alloc&) {
    return ImageFailed;
  }
}

ImageResult CreateImageFromMap(const DeviceMap* currentMap, std::unique_ptr<CMyImage>& out) {
  if (currentMap == nullptr) return ImageFailed;
  try {
    out = std::make_unique<CMyImage>(*currentMap);
    return ImageOk;
  } catch (const std::bad_alloc&) {
    return ImageFailed;
  }
}

ImageResult GetImageElementCount(const CMyImage* image, int* count) {
  if (image == nullptr || count == nullptr) return ImageFailed;
  *count = image->ElementCount();
  return ImageOk;
}

ImageResult SetImageElement(CMyImage* image, int index, bool insert, uint32_t address,
                            uint32_t size, const uint8_t* data) {
  if (image == nullptr) return ImageFailed;
  try {
    image->SetElement(index, insert, address, size, data);
    return ImageOk;
  } catch (const std::bad_alloc&) {
    return ImageFailed;  // the image is as it was
  }
}

ImageResult GetImageElement(const CMyImage* image, int index, ImageElement* element) {
  if (image == nullptr) return ImageFailed;
  image->GetElement(index, element);
  return ImageOk;
}

ImageResult ClipImageToMap(const DeviceMap* currentMap, CMyImage* image) {
  if (currentMap == nullptr || image == nullptr) return ImageFailed;
  try {
    image->ClipToMap(*currentMap);
    return ImageOk;
  } catch (const std::bad_alloc&) {
    return ImageFailed;  // the image is as it was
  }
}

ImageResult OpenImageFile(const char* fileName, std::unique_ptr<CMyImage>& out) {
  if (fileName == nullptr) return ImageCannotRead;
  try {
    auto image = std::make_unique<CMyImage>(std::string(fileName));
    if (!image->IsValid()) return ImageCannotRead;
    out = std::move(image);
    return ImageOk;
  } catch (const std::bad_alloc&) {
    return ImageFailed;
  }
}

ImageResult SaveImageFile(const CMyImage* image, const char* fileName) {
  if (image == nullptr || fileName == nullptr) return ImageFailed;
  return image->SaveToFile(fileName) == 1 ? ImageOk : ImageFailed;
}

}  // namespace varnel
