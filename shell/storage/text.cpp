#include "shell/storage/text.hpp"


bool is_ascii_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string trim_text(const std::string& text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_ascii_blank(text[begin]))
        ++begin;
    while (end > begin && is_ascii_blank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}
