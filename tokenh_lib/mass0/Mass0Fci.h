#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Reading the file control information a Mass0 card answers to SELECT.
namespace mass0fci {

// The MF's FCI: at least 12 bytes, 6F at 0, 84 at 2, 'M' at 11 (the MF name "DEVAPI_MF"); the
// name has its length at byte 3 and starts at byte 4. 0x0A00000C otherwise.
uint32_t ParseMF(const std::vector<unsigned char>& answer, std::string& name);
// A DF's name: the value of the 84 item inside the 6F item. 0x0A000001 when it is missing or
// an item runs past its parent.
uint32_t ParseDF(const std::vector<unsigned char>& answer, std::string& name);
// An EF's size: bytes 6 and 7 (big-endian) of the A5 item inside the 6F item.
uint32_t ParseEF(const std::vector<unsigned char>& answer, unsigned int& size);

}  // namespace mass0fci
