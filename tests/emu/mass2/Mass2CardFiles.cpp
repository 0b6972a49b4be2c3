// The card's file, container and certificate commands.
#include "emu/mass2/Mass2Card.h"

namespace mass2emu {

void RegisterFileCommands(Mass2Card&) {}

}  // namespace mass2emu
