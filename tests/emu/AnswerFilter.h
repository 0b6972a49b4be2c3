#pragma once
// A card's answers seen, and possibly rewritten, on their way out: the fuzz targets that give a
// key's answers from their input set one on a card; a card without one sends its answers as made.
#include <cstdint>
#include <functional>
#include <vector>

namespace emu {

// Called with the APDU the card received and the answer it made (data, then the status word);
// returns the answer to send instead.
using AnswerFilter = std::function<std::vector<uint8_t>(const std::vector<uint8_t>& apdu, std::vector<uint8_t> answer)>;

}  // namespace emu
