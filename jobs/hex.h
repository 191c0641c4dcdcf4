// The hex text that carries every job argument and result: two characters from
// "0123456789abcdef" per byte, high nibble first.
#ifndef OSTREL_JOBS_HEX_H
#define OSTREL_JOBS_HEX_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace jobs {

std::string HexEncode(const void* bytes, size_t count);
std::string HexEncode(const std::vector<uint8_t>& bytes);

// False for an odd length or any character outside '0'-'9', 'a'-'f' (upper case is rejected);
// `out` then holds nothing. The empty text decodes to zero bytes.
bool HexDecode(const std::string& text, std::vector<uint8_t>* out);

// As HexDecode, but 'A'-'F' are accepted too: for texts people type, such as keys in settings.
bool HexDecodeAnyCase(const std::string& text, std::vector<uint8_t>* out);

}  // namespace jobs

#endif
