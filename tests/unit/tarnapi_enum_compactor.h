// Writes the compact form of a plain api.json reply the way a hub does: every structure as
// the array of its member values, except the yellow-pages structure, which keeps its class
// names. A small reader of its own, so that the decoders are checked against something that
// does not share their tokenizer.
#pragma once

#include <stdexcept>
#include <string>

namespace tarntest {

class Compactor {
  public:
    explicit Compactor(const std::string &json) : s_(json) {}

    std::string run() {
        value(false);
        space();
        if (p_ != s_.size()) throw std::runtime_error("trailing bytes");
        return out_;
    }

  private:
    void space() {
        while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\r' || s_[p_] == '\n')) p_++;
    }
    char peek() {
        space();
        if (p_ >= s_.size()) throw std::runtime_error("unexpected end");
        return s_[p_];
    }
    void expect(char c) {
        if (peek() != c) throw std::runtime_error(std::string("expected ") + c);
        p_++;
    }
    std::string string() {
        size_t start = p_;
        expect('"');
        while (p_ < s_.size() && s_[p_] != '"') p_ += s_[p_] == '\\' ? 2 : 1;
        expect('"');
        return s_.substr(start, p_ - start);
    }
    void value(bool keepNames) {
        char c = peek();
        if (c == '{') {
            p_++;
            out_ += keepNames ? '{' : '[';
            bool first = true;
            while (peek() != '}') {
                if (!first) expect(',');
                if (!first) out_ += ',';
                first = false;
                std::string name = string();
                expect(':');
                if (keepNames) out_ += name + ":";
                value(name == "\"yellowPages\"");
            }
            p_++;
            out_ += keepNames ? '}' : ']';
        } else if (c == '[') {
            p_++;
            out_ += '[';
            bool first = true;
            while (peek() != ']') {
                if (!first) expect(',');
                if (!first) out_ += ',';
                first = false;
                value(false);
            }
            p_++;
            out_ += ']';
        } else if (c == '"') {
            out_ += string();
        } else {
            size_t start = p_;
            while (p_ < s_.size() && s_[p_] != ',' && s_[p_] != ']' && s_[p_] != '}' &&
                   s_[p_] != ' ' && s_[p_] != '\r' && s_[p_] != '\n')
                p_++;
            out_ += s_.substr(start, p_ - start);
        }
    }

    const std::string &s_;
    size_t p_ = 0;
    std::string out_;
};

// The compact reply to a plain one: the same status line and header, the compact body.
inline std::string compactReply(const std::string &plainReply) {
    size_t body = plainReply.find("\r\n\r\n");
    if (body == std::string::npos) throw std::runtime_error("no header");
    body += 4;
    return plainReply.substr(0, body) + Compactor(plainReply.substr(body)).run();
}

} // namespace tarntest
