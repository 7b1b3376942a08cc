// Test vectors kept as data files (vectors/*.txt), each naming its source in its opening
// comment. A file is a list of cases: "[name]" starts one, "field = value" lines follow, where
// a value is hex digits (spaces and further indented lines continue it) or a "quoted text".
// Lines starting with '#' are comments.
#ifndef SOC_TESTS_WLANDRV_VECTORS_H
#define SOC_TESTS_WLANDRV_VECTORS_H

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#ifndef WLANDRV_VECTORS_DIR
#define WLANDRV_VECTORS_DIR "vectors"
#endif

using Bytes = std::vector<uint8_t>;

struct VectorCase {
    std::string name;
    std::map<std::string, Bytes> fields;

    const Bytes& operator[](const std::string& field) const
    {
        static const Bytes none;
        auto it = fields.find(field);
        if (it == fields.end()) {
            ADD_FAILURE() << "case " << name << " has no field " << field;
            return none;
        }
        return it->second;
    }
    std::string text(const std::string& field) const
    {
        const Bytes& b = (*this)[field];
        return std::string(b.begin(), b.end());
    }
};

inline Bytes hex_bytes(const std::string& hex)
{
    Bytes out;
    std::string digits;
    for (char c : hex)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string to_hex(const uint8_t* p, size_t n)
{
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; i++) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}
inline std::string to_hex(const Bytes& b)
{
    return to_hex(b.data(), b.size());
}

inline std::vector<VectorCase> load_vectors(const std::string& file)
{
    std::vector<VectorCase> cases;
    std::ifstream in(std::string(WLANDRV_VECTORS_DIR) + "/" + file);
    if (!in) {
        ADD_FAILURE() << "cannot read the vector file " << file;
        return cases;
    }
    std::string line, field;
    bool text = false;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            field.clear();
            continue;
        }
        if (line[0] == '[') {
            cases.push_back({line.substr(1, line.find(']') - 1), {}});
            field.clear();
            continue;
        }
        if (cases.empty()) continue;
        const size_t eq = line.find(" = ");
        std::string value;
        if (eq != std::string::npos && !std::isspace(static_cast<unsigned char>(line[0]))) {
            field = line.substr(0, eq);
            value = line.substr(eq + 3);
            text = !value.empty() && value[0] == '"';
            if (text) {
                const std::string t = value.substr(1, value.rfind('"') - 1);
                cases.back().fields[field] = Bytes(t.begin(), t.end());
                continue;
            }
        } else if (!field.empty() && !text) {
            value = line;
        } else {
            continue;
        }
        Bytes& b = cases.back().fields[field];
        const Bytes more = hex_bytes(value);
        b.insert(b.end(), more.begin(), more.end());
    }
    if (cases.empty()) ADD_FAILURE() << "no cases in " << file;
    return cases;
}

#endif
