#include <cstdio>
#include <span>

#include "decode_command.h"

int main(int argc, char** argv)
{
    return qualt1::decodeCommand(std::span<const char* const>(argv, static_cast<std::size_t>(argc)), stdin, stdout,
                                 stderr);
}
