#pragma once
// The controller firmware's setup command set over the byte exchange.
#include <cstdint>

namespace korvald {

int checkSetupMode();
uint8_t readSetupCell(uint8_t cell);
int storeSetupCell(uint8_t cell, uint32_t value);
int writeSetupCell(uint8_t cell, uint32_t value);
void selectPage(int page);
int loadPageByte(uint8_t offset, uint8_t value);
int writePage(int page);
void restartController(uint32_t holdMs, uint32_t settleMs, bool raiseData);

} // namespace korvald
