// The sparse decoding path: frames far apart, each rebuilt as a frame that
// needs no bit reservoir, so they decode in one batch.
#include "Kernel/Mp3Controller.h"

bool Mp3Controller::ReadRawData(const std::list<FrameFileInfo>&, char**, int&, int&, std::ifstream&) { return false; }
int Mp3Controller::GetNullReservoirFrame(const FrameFileInfo&, char*, int, char*, int, int, CMP3Info&) { return -1; }
int Mp3Controller::GetBitReservoirOffset(const int&, char*, int, int, CMP3Info&) { return -1; }
int Mp3Controller::GetHeaderInfoSize(const int&, CMP3Info&, char*, int, int) { return 0; }
bool Mp3Controller::FrameHasCRC(const int&, char*, int, int) { return false; }
bool Mp3Controller::ReadDataFromRawData(int, char*, int, char*, int, int) { return false; }
