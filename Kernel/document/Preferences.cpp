/*
 * Each setter stores its value in memory and then calls SavePreferences, which persists nothing
 * and returns false. LoadPreferences only resets defaults, and the keyed accessors report failure.
 */
#include "Kernel/document/Preferences.h"

void Preferences::SetVolumeValue(double value) {
  m_dVolumeValue = value;
  SavePreferences();
}

void Preferences::SetNeverShowOpenResultDlg(bool value) {
  m_bNeverShowOpenResultDlg = value;
  SavePreferences();
}

void Preferences::SetOpenResult(bool value) {
  m_bOpenResult = value;
  SavePreferences();
}

void Preferences::SetSplitFolder(const std::wstring& folder) {
  m_sSplitFolder = folder;
  SavePreferences();
}

void Preferences::SetRunAtStartUp(bool value) {
  m_bRunAtStartUp = value;
  SavePreferences();
}

void Preferences::SetCloseToTray(bool value) {
  m_bCloseToTray = value;
  SavePreferences();
}

void Preferences::SetHelpTextEnabled(bool value) {
  m_bHelpTextEnabled = value;
  SavePreferences();
}

// There is no store: the values live in memory for the process only.
bool Preferences::SavePreferences() { return false; }

// The split folder and run-at-startup values keep whatever they held; only the fields below are
// reset.
bool Preferences::LoadPreferences() {
  m_dVolumeValue = 0.75;
  m_bNeverShowOpenResultDlg = false;
  m_bOpenResult = true;
  m_bFirstStart = true;
  m_bCloseToTray = false;
  m_bHelpTextEnabled = true;
  SavePreferences();
  return false;
}

// The output argument is never written, so a caller keeps its own default.
bool Preferences::GetDoubleValue(std::wstring, double&) { return false; }
bool Preferences::SetDoubleValue(std::wstring, double) { return false; }
bool Preferences::GetLongValue(std::wstring, long&) { return false; }
bool Preferences::SetLongValue(std::wstring, long) { return false; }
bool Preferences::GetStringValue(std::wstring, std::wstring&) { return false; }
bool Preferences::SetStringValue(std::wstring, const std::wstring&) { return false; }
