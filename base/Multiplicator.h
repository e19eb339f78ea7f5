// A document's gain envelope: the gains given to ranges of document time.
// Entries only grow (changed or appended, never split or merged) and
// overlapping entries add up.
#pragma once

#include <vector>

struct GainFragment {
  int Start = 0;  // first millisecond of the range [Start, Start + Length)
  int Length = 0;
  double StartGain = 0.0;  // dB at the range's start
  double EndGain = 0.0;    // dB at its end; differs from StartGain for a ramp
};

class Multiplicator {
 public:
  using Fragments = std::vector<GainFragment>;

  Multiplicator() = default;

  int GetFileDuration() const { return m_nFileDuration; }
  void SetFileDuration(int ms) { m_nFileDuration = ms; }

  bool HasGain() const;
  // The first entry of exactly this range, or the end of the list.
  Fragments::iterator FindFragment(int start, int length);

  // Sum of the start gains of every entry enclosing [start, start + length).
  bool GetGainForFragment(int start, int length, double& gain) const;
  // Makes the range's total gain `gain`: the range's own entry is changed
  // (a ramp becomes flat), otherwise the difference is appended.
  bool SetGainForFragment(int start, int length, double gain);
  // Appends the entry as given.
  bool SetGainForFragment(int start, int length, double startGain, double endGain);
  // Total gain at one position; a ramp is linear in amplitude.
  bool GetGainForPosition(int ms, double& gain) const;

  void Clear() { m_Fragments.clear(); }

  const Fragments& GetFragments() const { return m_Fragments; }

 private:
  Fragments m_Fragments;
  int m_nFileDuration = -1;
};
