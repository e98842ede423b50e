#include <QCoreApplication>

#include <cstdio>
#include <span>

#include "decode_command.h"

int main(int argc, char** argv)
{
    // Qt's network access, which forwarding uses in a thread of its own, needs the application object.
    const QCoreApplication application(argc, argv);
    return qualt1::decodeCommand(std::span<const char* const>(argv, static_cast<std::size_t>(argc)), stdin, stdout,
                                 stderr);
}
