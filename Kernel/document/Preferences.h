// The kernel's settings record. It keeps its values in memory only.
#pragma once

#include <string>

// Every field takes its initializer below on construction, and the implicit copy assignment that
// VrellApp::SetPreferences uses copies all of them.
class Preferences {
 public:
  Preferences() = default;

  double GetVolumeValue() const { return m_dVolumeValue; }
  void SetVolumeValue(double value);
  bool GetNeverShowOpenResultDlg() const { return m_bNeverShowOpenResultDlg; }
  void SetNeverShowOpenResultDlg(bool value);
  bool GetOpenResult() const { return m_bOpenResult; }
  void SetOpenResult(bool value);
  // No setter is declared for this flag, so it keeps its true default unless a member definition
  // changes it.
  bool IsFirstStart() const { return m_bFirstStart; }
  std::wstring GetSplitFolder() const { return m_sSplitFolder; }
  void SetSplitFolder(const std::wstring& folder);
  bool GetRunAtStartUp() const { return m_bRunAtStartUp; }
  void SetRunAtStartUp(bool value);
  bool GetCloseToTray() const { return m_bCloseToTray; }
  void SetCloseToTray(bool value);
  bool GetHelpTextEnabled() const { return m_bHelpTextEnabled; }
  void SetHelpTextEnabled(bool value);

  // Nothing is stored or read: both return false.
  bool SavePreferences();
  bool LoadPreferences();

  // Values are looked up by key name. The getters fill the reference parameter, and each call
  // reports through its bool whether it succeeded.
  bool GetDoubleValue(std::wstring key, double& value);
  bool SetDoubleValue(std::wstring key, double value);
  bool GetLongValue(std::wstring key, long& value);
  bool SetLongValue(std::wstring key, long value);
  bool GetStringValue(std::wstring key, std::wstring& value);
  bool SetStringValue(std::wstring key, const std::wstring& value);

 private:
  // These are the values a fresh record starts from; m_sSplitFolder starts empty.
  double m_dVolumeValue = 0.75;
  bool m_bNeverShowOpenResultDlg = false;
  bool m_bOpenResult = true;
  bool m_bFirstStart = true;
  std::wstring m_sSplitFolder;
  bool m_bRunAtStartUp = false;
  bool m_bCloseToTray = false;
  bool m_bHelpTextEnabled = true;
};
