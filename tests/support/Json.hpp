/*
 * Reads a JSON text into a tree of Json values, or throws at the first byte that breaks the
 * grammar. Json::parse hands the text to a JsonReader, whose document reads one value and then
 * insists that only blanks follow. The value method picks a reader by the next character, and
 * object and array call it again for what they contain. All of them share one position, which only
 * moves forward, so nothing is read twice.
 */
#pragma once
// A strict reader of one JSON text (RFC 8259), for tests that must show that
// what a command prints is JSON a program can read: anything it cannot read
// raises std::invalid_argument, with where.

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace fixtures {

struct Json {
    using Array = std::vector<Json>;
    using Object = std::map<std::string, Json>;
    // A null comes first, so a default Json is null. Arrays and objects sit behind shared pointers
    // because Json is still incomplete here; copies of a Json therefore share them.
    std::variant<std::nullptr_t, bool, double, std::string, std::shared_ptr<Array>, std::shared_ptr<Object>> value;

    bool isNull() const { return std::holds_alternative<std::nullptr_t>(value); }
    // This and the accessors below throw std::bad_variant_access when the value is of another
    // kind.
    bool boolean() const { return std::get<bool>(value); }
    double number() const { return std::get<double>(value); }
    const std::string& text() const { return std::get<std::string>(value); }
    const Array& array() const { return *std::get<std::shared_ptr<Array>>(value); }
    const Object& object() const { return *std::get<std::shared_ptr<Object>>(value); }
    // A member of an object; raises std::out_of_range when it has none of that name.
    const Json& operator[](const std::string& name) const { return object().at(name); }
    const Json& operator[](std::size_t index) const { return array().at(index); }

    static Json parse(std::string_view text);
};

namespace detail {

// Each reading method leaves i_ just past what it consumed. The object, array and string methods
// skip their first character unchecked, so callers must have seen the opening brace, bracket or
// quote.
class JsonReader {
public:
    // Only a view is kept, so the text must outlive the reader. The Json it returns owns its
    // strings.
    explicit JsonReader(std::string_view text) : s_(text) {}

    Json document() {
        Json v = value(0);
        blanks();
        if (i_ != s_.size()) fail("text after the value");
        return v;
    }

private:
    std::string_view s_;
    std::size_t i_ = 0;

    [[noreturn]] void fail(const std::string& why) const {
        throw std::invalid_argument("JSON: " + why + " at byte " + std::to_string(i_));
    }
    void blanks() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }
    // Blanks are skipped even when c is not found, which loses nothing, as they mean nothing
    // between tokens.
    bool take(char c) {
        blanks();
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    void expect(char c) {
        if (!take(c)) fail(std::string("'") + c + "' expected");
    }
    // Skips no blanks, which the surrogate check in string needs. It does not look at what
    // follows: "nullx" matches here, and the caller then refuses the x.
    bool word(std::string_view w) {
        if (s_.substr(i_, w.size()) != w) return false;
        i_ += w.size();
        return true;
    }

    Json value(int depth) {
        // Bounds the recursion and so the use of the stack. The outermost value has depth 0, so a
        // value inside 64 arrays is read and one inside 65 is refused.
        if (depth > 64) fail("nested too deep");
        blanks();
        if (i_ >= s_.size()) fail("a value expected");
        const char c = s_[i_];
        if (c == '{') return object(depth);
        if (c == '[') return array(depth);
        if (c == '"') return Json{string()};
        if (word("null")) return Json{nullptr};
        if (word("true")) return Json{true};
        if (word("false")) return Json{false};
        // Whatever matched nothing above ends here, and number reports "a value expected" if no
        // digit is found.
        return Json{number()};
    }

    Json object(int depth) {
        ++i_;
        auto members = std::make_shared<Json::Object>();
        // Only an empty object may close here. After a comma the loop demands another name, so a
        // trailing comma is refused.
        if (!take('}')) {
            do {
                blanks();
                if (i_ >= s_.size() || s_[i_] != '"') fail("a member name expected");
                std::string name = string();
                expect(':');
                // The map keeps its first entry and reports the second. By then the repeated
                // member's value has been read, so the byte in the message lies after it.
                if (!members->emplace(name, value(depth + 1)).second) fail("member \"" + name + "\" twice");
            } while (take(','));
            expect('}');
        }
        return Json{members};
    }

    Json array(int depth) {
        ++i_;
        auto items = std::make_shared<Json::Array>();
        if (!take(']')) {
            // In "[1,]" the value after the comma starts at the bracket and is refused.
            do items->push_back(value(depth + 1));
            while (take(','));
            expect(']');
        }
        return Json{items};
    }

    unsigned hex4() {
        // Checked once for all four digits, so the loop can read without testing the end.
        if (i_ + 4 > s_.size()) fail("a short \\u escape");
        unsigned v = 0;
        for (int k = 0; k < 4; ++k) {
            const char h = s_[i_++];
            v <<= 4;
            if (h >= '0' && h <= '9') v |= unsigned(h - '0');
            else if (h >= 'a' && h <= 'f') v |= unsigned(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') v |= unsigned(h - 'A' + 10);
            else fail("a bad \\u escape");
        }
        return v;
    }

    // The caller has already joined or refused surrogates. U+00E9 takes the second branch: 0xC0 |
    // 3 is C3 and 0x80 | 0x29 is A9.
    static void utf8(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }

    std::string string() {
        ++i_;  // the opening quote
        std::string out;
        for (;;) {
            if (i_ >= s_.size()) fail("an unterminated string");
            const char c = s_[i_++];
            if (c == '"') return out;
            // Without the cast, bytes from 0x80 up would be negative where char is signed, and
            // UTF-8 text would be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20) fail("a control character in a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i_ >= s_.size()) fail("an unterminated escape");
            switch (s_[i_++]) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    std::uint32_t cp = hex4();
                    if (cp >= 0xD800 && cp < 0xDC00) {
                        if (!word("\\u")) fail("a lone surrogate");
                        const unsigned low = hex4();
                        if (low < 0xDC00 || low >= 0xE000) fail("a lone surrogate");
                        // Each half carries ten bits. D83D and DE00 give 0x10000 + (0x3D << 10) +
                        // 0x200 = 0x1F600.
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    } else if (cp >= 0xDC00 && cp < 0xE000) {
                        fail("a lone surrogate");
                    }
                    utf8(out, cp);
                    break;
                }
                default: fail("an unknown escape");
            }
        }
    }

    double number() {
        const std::size_t start = i_;
        // Returns how many digits it passed, so 0 means that a required digit is missing.
        const auto digits = [&] {
            const std::size_t from = i_;
            while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
            return i_ - from;
        };
        if (i_ < s_.size() && s_[i_] == '-') ++i_;
        // A leading zero ends the integer part: "012" is read as 0, and the caller then refuses
        // the 12.
        if (i_ < s_.size() && s_[i_] == '0') ++i_;
        else if (digits() == 0) fail("a value expected");
        if (i_ < s_.size() && s_[i_] == '.') {
            ++i_;
            if (digits() == 0) fail("digits expected after '.'");
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            ++i_;
            if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
            if (digits() == 0) fail("digits expected in an exponent");
        }
        // The span has been checked above, so forms that stod would take by itself, such as "inf"
        // or hexadecimal, do not reach it.
        return std::stod(std::string(s_.substr(start, i_ - start)));
    }
};

}  // namespace detail

// Stands after JsonReader because it needs the complete class.
inline Json Json::parse(std::string_view text) { return detail::JsonReader(text).document(); }

}  // namespace fixtures
