// MD5 digests the tests expect, computed with OpenSSL and so independently of the library's own.
#ifndef OSTREL_TESTS_SUPPORT_LIBRARY_ENV_EXPECTED_MD5_H
#define OSTREL_TESTS_SUPPORT_LIBRARY_ENV_EXPECTED_MD5_H

#include <string>

namespace support {

// The 16 digest bytes, their Base64 text (24 characters) and their lower-case hex text.
std::string Md5Of(const std::string& bytes);
std::string Base64Md5(const std::string& bytes);
std::string HexMd5(const std::string& bytes);

}  // namespace support

#endif
