// wholepdf_probe <file>: what the whole-PDF rule says of the file, asked through its module as the
// application asks it; "whole" when it holds a whole PDF.
#include <cstdio>
#include <string>

#include "tools/wholepdf.h"

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::string fault = WholePdfFault(argv[1]);
    std::printf("%s\n", fault.empty() ? "whole" : fault.c_str());
    return 0;
}
