// The percent-encoding of query values and the request signature.
#include "sync_core/request_signature.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using namespace sync_common;

TEST(UrlEncode, CopiesTheUnreservedSetAndEncodesEveryOtherByte) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"AZaz09-._~/", "AZaz09-._~/"},
        {"a b", "a%20b"},
        {"%?&=+#", "%25%3F%26%3D%2B%23"},
        {"\xc3\xbc", "%C3%BC"},  // each byte of a UTF-8 sequence on its own
        {std::string("\x00\x1f\x7f\xff", 4), "%00%1F%7F%FF"},
        {"数据/a.bin", "%E6%95%B0%E6%8D%AE/a.bin"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(url_encode(in), out) << in;
}

TEST(Signature, IsTheHexDigestOfSecretSeparatorAndHardwareId) {
    EXPECT_EQ(compute_signature("abc-defgh", "machine-1"),
              "09ee2c8ad2be3726f2a489571c4429e3fd897b02554f04ad1e2e0392bc26ed11");
    // Moving a byte across the separator changes the signature.
    EXPECT_NE(compute_signature("ab", "c"), compute_signature("a", "bc"));
}

}  // namespace
