#include "base/Base64.h"

#include <gtest/gtest.h>

#include <string>

namespace kova {
namespace {

using namespace std::string_literals;

TEST(Base64, Rfc4648Vectors) {
    struct Row {
        const char* bytes;
        const char* text;
    } rows[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.bytes);
        EXPECT_EQ(base64Encode(row.bytes), row.text);
        EXPECT_EQ(base64Decode(row.text), row.bytes);
    }
}

TEST(Base64, EveryByteRoundTrips) {
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes.push_back(static_cast<char>(i));
    for (std::size_t cut : {256u, 255u, 254u}) {
        SCOPED_TRACE(cut);
        const std::string part = bytes.substr(0, cut);
        const std::string text = base64Encode(part);
        EXPECT_EQ(text.size() % 4, 0u);
        EXPECT_EQ(base64Decode(text), part);
    }
    EXPECT_EQ(base64Encode("\xfb\xff"s), "+/8=");
    EXPECT_EQ(base64Decode("+/8="), "\xfb\xff"s);
}

TEST(Base64, StrictDecoderRejects) {
    for (const char* text : {
             "Zg",       // padding left out
             "Zg=",      // length not a multiple of 4
             "Z===",     // three padding characters
             "====",     // padding only
             "Zg==Zg==", // padding inside
             "Z=g=",     // "=" before the end
             "Zm9v\n",   // line break
             "Zm 9",     // space
             "Zm-_",     // the URL alphabet
             "Zm9*",     // outside every alphabet
             "Zm9\xc3",  // a byte above 0x7f
         }) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(base64Decode(text).has_value());
    }
    EXPECT_FALSE(base64Decode("Zm\0v"s).has_value());
}

} // namespace
} // namespace kova
