// The multipart reader on bodies of every shape, each fed whole, cut in two
// at every place, and a byte at a time: a part's bytes never depend on where
// the network cut the body.
#include "multipart_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orvanel::host {
namespace {

// What the reader's callbacks gave for one part, joined together. The defaulted comparison lets a
// test compare whole results at once.
struct ReadPart {
    std::string name;
    std::optional<std::string> filename;
    std::string content;
    bool operator==(const ReadPart&) const = default;
};

// `ok` is true while each Feed has returned true, and `complete` is what the reader says after the
// last piece. They differ for a body cut short, which is well formed so far but not complete.
struct Read {
    std::vector<ReadPart> parts;
    bool ok = true;
    bool complete = false;
    bool operator==(const Read&) const = default;
};

Read ReadIn(const std::string& boundary, const std::vector<std::string_view>& pieces) {
    Read read;
    MultipartReader reader(boundary, [&read](const MultipartPart& part, std::string_view data, std::uint64_t offset) {
        // Offset 0 marks the first data of a part, so a new entry begins there; an empty part must
        // therefore still be reported once.
        if (offset == 0) {
            read.parts.push_back(ReadPart{part.name, part.filename, ""});
        }
        // Each piece must begin where the last one ended, so a gap or a repeat shows even if the
        // joined bytes look right.
        EXPECT_EQ(offset, read.parts.back().content.size());
        read.parts.back().content += data;
        return true;
    });
    for (std::string_view piece : pieces) {
        // Feed stands first in the condition so that it is called for each piece, even after a
        // failure. A later success cannot turn `ok` back to true.
        read.ok = reader.Feed(piece) && read.ok;
    }
    read.complete = reader.Complete();
    return read;
}

struct BodyCase {
    // Also becomes part of the test's name, so it keeps to letters, digits and underscores, as
    // GoogleTest requires.
    const char* name;
    std::string boundary;
    std::string body;
    Read expected;
};

// The line end after the value belongs to the next delimiter and not to the value. No closing
// delimiter is added, so the cases append their own or leave it out.
std::string Field(const std::string& boundary, const std::string& name, const std::string& value) {
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}

// Each expected result lists the parts, then `ok`, then `complete`. For boundary "b" the delimiter
// inside a body is a line end and "--b", 5 bytes, so up to 4 bytes may be its beginning and are
// held back. That is why "12345" cut short yields only "1", and why "1" with its line end, 3
// bytes, yields no part at all.
const BodyCase kBodyCases[] = {
    {"one_character_boundary", "b", Field("b", "a", "1") + "--b--\r\n", {{{"a", std::nullopt, "1"}}, true, true}},
    {"seventy_character_boundary",
     std::string(70, 'z'),
     Field(std::string(70, 'z'), "a", "1") + "--" + std::string(70, 'z') + "--",
     {{{"a", std::nullopt, "1"}}, true, true}},
    {"two_parts_and_a_file",
     "xy",
     Field("xy", "a", "1") + "--xy\r\ncontent-disposition: form-data; name=\"f\"; filename=\"c:\\\\x\\\".crt\"\r\n"
                             "Content-Type: application/octet-stream\r\n\r\n\x01\xff\r\n--\r\n\r\n--xy--\r\n",
     {{{"a", std::nullopt, "1"}, {"f", "c:\\x\".crt", "\x01\xff\r\n--\r\n"}}, true, true}},
    {"preamble_and_epilogue",
     "b",
     "ignored\r\n" + Field("b", "a", "1") + "--b--\r\nignored too",
     {{{"a", std::nullopt, "1"}}, true, true}},
    {"padding_after_the_delimiter",
     "b",
     "--b \t\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n--b--",
     {{{"a", std::nullopt, "1"}}, true, true}},
    {"empty_parts",
     "b",
     Field("b", "a", "") + "--b\r\n\r\n\r\n--b--",
     {{{"a", std::nullopt, ""}, {"", std::nullopt, ""}}, true, true}},
    {"content_like_a_delimiter",
     "b",
     Field("b", "a", "\r\n-b\r\n--c--b") + "--b--",
     {{{"a", std::nullopt, "\r\n-b\r\n--c--b"}}, true, true}},
    // What may be the start of a delimiter is held back, and a body cut
    // short is no body.
    {"no_closing_delimiter", "b", Field("b", "a", "1"), {{}, true, false}},
    {"cut_in_a_part",
     "b",
     "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n12345",
     {{{"a", std::nullopt, "1"}}, true, false}},
    {"garbage_after_a_delimiter", "b", "--bx\r\n\r\n1\r\n--b--", {{}, false, false}},
    {"endless_part_headers", "b", "--b\r\nX: " + std::string(9000, 'h'), {{}, false, false}},
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure
// instead of the raw bytes of the struct.
void PrintTo(const BodyCase& c, std::ostream* out) { *out << c.name; }

class MultipartReaderTest : public ::testing::TestWithParam<BodyCase> {};

TEST_P(MultipartReaderTest, EveryCutOfTheBodyReadsTheSame) {
    const BodyCase& c = GetParam();
    const std::string_view body = c.body;
    const Read whole = ReadIn(c.boundary, {body});
    // The whole body is held to the table first; the cut ones are then held to this result, so a
    // failure tells a wrong reading from one that depends on the cut.
    EXPECT_EQ(whole, c.expected);
    // Both ends are included, so the first and last rounds also feed an empty piece, before and
    // after the body.
    for (std::size_t at = 0; at <= body.size(); ++at) {
        SCOPED_TRACE("cut at " + std::to_string(at));
        // An assertion and not an expectation, so a broken case stops at its first bad cut instead
        // of reporting hundreds.
        ASSERT_EQ(ReadIn(c.boundary, {body.substr(0, at), body.substr(at)}), whole);
    }
    // With one byte to a piece, each delimiter and header is spread over several calls.
    std::vector<std::string_view> bytes;
    for (std::size_t at = 0; at < body.size(); ++at) {
        bytes.push_back(body.substr(at, 1));
    }
    EXPECT_EQ(ReadIn(c.boundary, bytes), whole);
}

INSTANTIATE_TEST_SUITE_P(Bodies, MultipartReaderTest, ::testing::ValuesIn(kBodyCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct BoundaryCase {
    const char* contentType;
    std::optional<std::string> boundary;
};

TEST(MultipartBoundaryTest, OneToSeventyOfTheCharactersThatRfc2046Allows) {
    // A space inside a quoted boundary is kept but one at its end is refused, as are an empty
    // boundary and the character @. The parameter's name is matched in any case and need not come
    // first.
    const BoundaryCase kCases[] = {
        {"multipart/form-data; boundary=b", "b"},
        {"multipart/form-data;boundary=\"a b\"", "a b"},
        {"multipart/form-data; charset=x; BOUNDARY=----z'()+_,-./:=?", "----z'()+_,-./:=?"},
        {"multipart/form-data; boundary=", std::nullopt},
        {"multipart/form-data", std::nullopt},
        {"multipart/form-data; boundary=\"b \"", std::nullopt},
        {"multipart/form-data; boundary=a@b", std::nullopt},
    };
    for (const BoundaryCase& c : kCases) {
        SCOPED_TRACE(c.contentType);
        EXPECT_EQ(MultipartReader::BoundaryOf(c.contentType), c.boundary);
    }
    // The two sides of the length limit: 70 characters are taken and 71 are refused.
    EXPECT_EQ(MultipartReader::BoundaryOf("multipart/form-data; boundary=" + std::string(70, 'q')),
              std::string(70, 'q'));
    EXPECT_EQ(MultipartReader::BoundaryOf("multipart/form-data; boundary=" + std::string(71, 'q')), std::nullopt);
}

}  // namespace
}  // namespace orvanel::host
