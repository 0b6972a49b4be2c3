#pragma once
#include <vector>

class HelpEnumFile {
public:
    // Appends the whole content of the file to `out`. 0; 5 when the file cannot be opened or a
    // read fails (then `out` is left as it was).
    static int LoadFileContent(const char* path, std::vector<unsigned char>& out);
};
