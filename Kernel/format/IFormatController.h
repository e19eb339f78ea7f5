// The per-source-file controller through which documents, the registry,
// the document writer and the gain engine reach a file.
#pragma once

#include <list>
#include <string>
#include <vector>

#include <boost/filesystem/fstream.hpp>

#include "Kernel/document/AudioTypes.h"
#include "base/Failure.h"

class IFormatController {
 public:
  virtual ~IFormatController() = default;
  virtual bool OpenFile(const std::wstring& path, bool runPredecode, IProgress* progress) = 0;
  virtual void CloseFile() = 0;
  virtual bool Update() = 0;
  virtual bool IsModified() { return m_bModified; }
  virtual void SetModified(bool modified) { m_bModified = modified; }
  virtual void SetTemp(bool temp) = 0;
  virtual bool Save() = 0;
  virtual FileInfoStruct* GetFileInfo() = 0;
  // Appends `count` columns for the source span [startMs, endMs) to `out`.
  virtual bool GetDrawData(int startMs, int endMs, std::list<GraphSample>& out, int count, double msPerPixel) = 0;
  virtual bool SaveFilePart(int startMs, int lengthMs, boost::filesystem::fstream& out, const FileInfoStruct& target,
                            IProgress* progress) = 0;
  virtual std::vector<GraphSample>* GetSampleData() const = 0;
  virtual double GetSampleLength() const = 0;
  // Why the last OpenFile failed, for the message that reports it; none when unknown.
  virtual Failure OpenFailure() const { return Failure(); }

 protected:
  bool m_bModified = false;
};
