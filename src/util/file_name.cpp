#include "util/file_name.hpp"

namespace util {

std::string safe_file_name(std::string_view suggested) {
    if (auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos)
        suggested.remove_prefix(slash + 1);
    std::string name;
    for (char c : suggested)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) name += c;
    // A leading dot would hide the file; leading blanks only hide the dot.
    name.erase(0, name.find_first_not_of(". \t"));
    name.erase(name.find_last_not_of(" \t") + 1);
    return name.empty() ? std::string("download") : name;
}

}  // namespace util
