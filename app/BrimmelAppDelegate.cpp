// The main window's document side: launch, opening files from the open
// dialog or a drop, switching documents, fitting and drawing the current
// document's waveform, enabling the waveform area, and the file list's glue.
#include "app/BrimmelAppDelegate.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QScreen>
#include <QSignalBlocker>
#include <QSlider>
#include <QThread>
#include <QUndoStack>
#include <QToolButton>
#include <algorithm>
#include <climits>
#include <limits>
#include <list>
#include <vector>

#include "Kernel/document/AudioFile.h"
#include "Kernel/document/AudioFileManager.h"
#include "Kernel/document/FileCtrlrManager.h"
#include "Kernel/document/GraphController.h"
#include "base/Failure.h"
#include "base/Multiplicator.h"
#include "base/Paths.h"
#include "base/TempFiles.h"
#include "base/Utf8.h"
#include "Kernel/document/VrellApp.h"
#include "platform/QtStrings.h"
#include "platform/TextUtils.h"
#include "app/BackView.h"
#include "app/FileListControl.h"
#include "app/GraphScrollView.h"
#include "app/GraphView.h"
#include "app/GraphViewController.h"
#include "app/ImagePreviewCell.h"
#include "app/LongPaths.h"
#include "app/LongWork.h"
#include "app/PlaybackControl.h"
#include "app/RateController.h"
#include "app/ShellColours.h"
#include "app/ShellMath.h"
#include "app/ShellResources.h"
#include "app/ShellText.h"
#include "app/TimeRulerView.h"
#include "ui_BrimmelAppDelegate.h"

namespace {

// FormatMessage templates; %s receives the file name, with the failure's text added when there is
// one.
const wchar_t kUnableToOpen[] = L"Unable to open file: %s";
const wchar_t kUnableToInitialize[] = L"Unable to open a file: %s. Error during initialization.";

constexpr int kRulerThickness = 18;
// Width of the waveform view while no document is shown.
constexpr double kDisabledWidth = 3000.0;
// Zoom given to a new document's graph controller, and to the empty draw data while the area is
// disabled.
constexpr double kNewDocumentZoom = 400.0;
// Bounds of a new document's first zoom, ms per pixel.
constexpr double kFinestFirstZoom = 40.0;
constexpr double kCoarsestFirstZoom = 400.0;

// IsAudioFileName matches these without regard to case; the open dialog lists each one in lower
// and upper case.
const wchar_t* const kAudioExtensions[] = {L"mp3", L"m4a", L"m4b", L"m4r", L"aac"};

// Moves a given progress forward by 100; a null progress is skipped.
void AdvanceProgress(IProgress* progress) {
  if (progress) progress->SetPosition(progress->GetPosition() + 100, true);
}

// Clamped before the conversion, so a length of 3,000,000,000 becomes 2147483647 instead of
// wrapping negative.
int DocumentLength(const AudioFile* doc) {
  return int(std::min<uint32_t>(doc->GetFileInfo()->Length, uint32_t(INT_MAX)));
}

QStringList RunOpenPanel(QWidget* parent, const QString& folder) {
  QStringList patterns;
  for (const wchar_t* extension : kAudioExtensions) {
    const QString lower = WSTR2NSSTR(extension);
    // Each extension gives two patterns, such as *.mp3 and *.MP3.
    patterns << "*." + lower << "*." + lower.toUpper();
  }
  return QFileDialog::getOpenFileNames(parent, QObject::tr("Open"), folder,
                                       QObject::tr("Audio files (%1)").arg(patterns.join(' ')));
}

}  // namespace

// The order matters: ui pointers are cached first, then the helpers are built on graphView, and
// only then do setupTools, centering and launch run.
BrimmelAppDelegate::BrimmelAppDelegate(QWidget* parent)
    : QMainWindow(parent), ui(std::make_unique<Ui::BrimmelAppDelegate>()) {
  InitShellResources();
  ui->setupUi(this);
  m_pGraphScrollView = ui->m_pGraphScrollView;
  graphView = m_pGraphScrollView->graphView();
  m_pFileList = ui->m_pFileList;
  m_pVolume = ui->m_pVolume;
  m_pPlayButton = ui->m_pPlayButton;
  m_pProgress = ui->m_pProgress;
  rateController = new RateController(nullptr, {}, this);
  ui->splitter->setStretchFactor(0, 3);
  ui->splitter->setStretchFactor(1, 1);
  ui->backView->setAppDelegate(this);
  m_pPlayButton->setIcon(QIcon(QStringLiteral(":/images/play.svg")));
  m_pProgress->hide();
  m_pPlayback = std::make_unique<PlaybackControl>(*this, graphView, m_pPlayButton, m_pVolume);
  m_pGainEditing = std::make_unique<GainEditing>(*this, graphView);
  m_pSavingAndClosing = std::make_unique<SavingAndClosing>(*this, m_pFileList);

  connect(graphView, &GraphView::cursorPosChanged, this, &BrimmelAppDelegate::cursorPosChanged);
  connect(graphView, &GraphView::selectionChanged, this, &BrimmelAppDelegate::selectionChanged);
  connect(m_pFileList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &BrimmelAppDelegate::tableViewSelectionDidChange);
  m_pFileList->setWillDisplayCell(
      [this](ImagePreviewCell& cell, const QString& column, int row) { tableViewWillDisplayCell(cell, column, row); });

  // Must follow the creation of GainEditing and SavingAndClosing, because the toolbar hands
  // controls to GainEditing and validateUserInterfaceItems returns early without both.
  setupTools();

  awakeFromNib();
  applicationDidFinishLaunching();
}

BrimmelAppDelegate::~BrimmelAppDelegate() = default;

void BrimmelAppDelegate::installMessageAlerts() {
  // The QPointer turns null if the window is destroyed, so later boxes then open without a parent.
  QPointer<BrimmelAppDelegate> window = this;
  SetMessageBoxHook([window](const std::wstring& text) {
    QMessageBox::information(window, QApplication::applicationName(), WSTR2NSSTR(text));
  });
}

void BrimmelAppDelegate::awakeFromNib() {
  // Centers the frame in the available area of the window's screen, if it has one.
  if (const QScreen* screen = this->screen()) {
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
}

void BrimmelAppDelegate::applicationDidFinishLaunching() {
  wxGetApp()->OnInit();
  m_pGraphViewController = std::make_unique<GraphViewController>(graphView);
  m_pCurrentAudioFile = nullptr;
  m_pGraphScrollView->setBackgroundColor(shellcolours::ScrollBackground());
  m_pTimeRuler = new TimeRulerView;
  m_pGraphScrollView->setHorizontalRulerView(m_pTimeRuler, kRulerThickness);
  // The rulers stay hidden until a document enables the area.
  m_pGraphScrollView->setRulersVisible(false);
  centralWidget()->setMinimumSize(300, 200);
  // The disabled waveform area, as closing the last document leaves it.
  m_pGraphScrollView->setHasHorizontalScroller(false);
  graphView->setDocumentWidth(kDisabledWidth);
  m_pGraphScrollView->scrollToPoint(0);
  setGraphControlsEnabled(false);
}

bool BrimmelAppDelegate::IsAudioFileName(const QString& path) {
  const std::wstring extension = PathExtension(NSSTR2WSTR(path));
  return std::any_of(std::begin(kAudioExtensions), std::end(kAudioExtensions),
                     [&](const wchar_t* known) { return WStrIEquals(extension, known); });
}

// Returns true once the path is the current document, whether it already was current, was already
// open, or is newly opened. Missing or non-audio paths return false; open failures show a message
// and return false. Each success records the folder for the next open panel.
bool BrimmelAppDelegate::openFile(const QString& path, IProgress* progress) {
  // The window comes forward even when the path is then rejected.
  show();
  raise();
  activateWindow();
  if (!QFileInfo::exists(path) || !IsAudioFileName(path)) return false;

  const std::wstring userPath = NSSTR2WSTR(path);
  AudioFile* open = wxGetApp()->GetAudioFileManager()->GetAudioFileByPath(userPath);
  const QString folder = QFileInfo(path).absolutePath();
  // Already current: only the progress advances, with no switch or redraw.
  if (open && open == m_pCurrentAudioFile) {
    AdvanceProgress(progress);
    m_sLastOpenFolder = folder;
    return true;
  }
  // Does nothing if the area is already enabled. If it was disabled, there is no current file, so
  // prepareToSwitch only stops playback.
  setGraphEnabled(true);
  prepareToSwitch();
  if (open) {
    switchToOpenFile(open);
    AdvanceProgress(progress);
    m_sLastOpenFolder = folder;
    return true;
  }

  const std::wstring name = PathFileName(userPath);
  std::wstring workPath;
  FileIdentity userFile;
  AudioFile* doc = nullptr;
  Failure why;
  // The worker fills workPath, userFile, doc and why through the references captured here;
  // runLongWork returns only after it has run.
  runLongWork([this, &path, &workPath, &userFile, &doc, &why, progress] {
    // A long file takes a while to copy.
    workPath = NSSTR2WSTR(protectPathLength(path, userFile));
    doc = wxGetApp()->OpenFile(workPath, progress, &why);
    // The document's undo stack was made on this thread; the window uses it.
    if (doc && doc->GetGraphCtrlr())
      doc->GetGraphCtrlr()->GetUndoManager()->moveToThread(QCoreApplication::instance()->thread());
  });
  if (!doc) {
    // A working copy made for this open is deleted when the open fails.
    if (workPath != userPath) RemoveFile(workPath);
    // With a failure text, the name becomes, for example, "a.mp3 (text)".
    ZQMessageBox(FormatMessage(kUnableToOpen, why ? name + L" (" + UTF82WSTR(why.Text()) + L")" : name));
    return false;
  }
  doc->SetRealFilePath(userPath);
  doc->SetFileName(name);
  if (!initNewGraphCtrlr(doc)) {
    // After SetRealFilePath, a difference between the two paths shows that a working copy is open.
    const bool workingCopy = doc->GetFileInfo()->RealFilePath != doc->GetFileInfo()->FilePath;
    const std::wstring copy = doc->GetFileInfo()->FilePath;
    wxGetApp()->CloseFile(doc);
    if (workingCopy) RemoveFile(copy);
    ZQMessageBox(FormatMessage(kUnableToInitialize, name));
    return false;
  }
  // SavingAndClosing gets the user file's identity, taken before copying, only when a working copy
  // was opened.
  if (workPath != userPath) m_pSavingAndClosing->setUserFile(doc->GetID(), userFile);
  // The row is added before the switch, so selectRowByID finds it.
  addToOpenList(doc);
  switchToOpenFile(doc);
  m_sLastOpenFolder = folder;
  return true;
}

bool BrimmelAppDelegate::openDroppedFiles(const QStringList& paths) {
  // A drop that arrives while a long call runs is refused.
  if (m_bWorking) return false;
  showPropgress(true);
  bool result = true;
  // Every path is tried, because openFile is called before result is read. Result stays true only
  // if every audio path opens; non-audio paths are skipped without affecting it.
  for (const QString& path : paths)
    if (IsAudioFileName(path)) result = openFile(path, nullptr) && result;
  showPropgress(false);
  return result;
}

void BrimmelAppDelegate::onOpenFiles() {
  const QString folder = m_sLastOpenFolder.isEmpty() ? QDir::homePath() : m_sLastOpenFolder;
  // m_OpenPanel, when set, replaces the file dialog.
  const QStringList paths = m_OpenPanel ? m_OpenPanel(this, folder) : RunOpenPanel(this, folder);
  if (paths.isEmpty()) return;
  showPropgress(true);
  for (const QString& path : paths)
    if (IsAudioFileName(path)) openFile(path, nullptr);
  showPropgress(false);
}

QString BrimmelAppDelegate::protectPathLength(const QString& path, FileIdentity& userFile) {
  // The original path is used unless NeedsWorkingCopy asks for a copy.
  if (!NeedsWorkingCopy(path)) return path;
  const std::wstring userPath = NSSTR2WSTR(path);
  // Taken before the copy: a file replaced while it is copied is not the one copied.
  if (!IdentityOf(userPath, userFile)) return path;
  // The temporary file keeps the user file's extension.
  const QString copy = tempFilePath(WSTR2NSSTR(PathExtension(userPath)));
  // No free temporary name: the original path is used instead.
  if (copy.isEmpty()) return path;
  const std::wstring workPath = NSSTR2WSTR(copy);
  // m_WorkingCopy, when set, replaces CopyFileContents. A failed copy is removed and the original
  // path used.
  if (!(m_WorkingCopy ? m_WorkingCopy(userPath, workPath) : CopyFileContents(userPath, workPath))) {
    RemoveFile(workPath);
    return path;
  }
  return copy;
}

QString BrimmelAppDelegate::tempFilePath(const QString& extension) {
  VrellApp* app = wxGetApp();
  // A name that an open document or controller still uses would make the
  // registry hand out that controller for the new file.
  auto inUse = [app](const std::wstring& candidate) {
    return app->GetFileCtrlrManager()->GetCtrlrByPath(candidate) != nullptr ||
           app->GetAudioFileManager()->GetAudioFileByPath(candidate) != nullptr;
  };
  // CreateNumberedTempFile tries numbered names from the pattern, rejecting those inUse reports;
  // an empty result means none was found.
  const std::wstring path = CreateNumberedTempFile(L"ZQVN-%d." + NSSTR2WSTR(extension), inUse);
  return path.empty() ? QString() : WSTR2NSSTR(path);
}

// Fails without a graph controller or envelope. Otherwise it joins the shared view controller,
// gets the clamped duration and starts at the new-document zoom.
bool BrimmelAppDelegate::initNewGraphCtrlr(AudioFile* doc) {
  if (!doc) return false;
  GraphController* graph = doc->GetGraphCtrlr();
  if (!graph) return false;
  graph->Init(m_pGraphViewController.get());
  Multiplicator* envelope = graph->GetMultiplicator();
  if (!envelope) return false;
  envelope->SetFileDuration(DocumentLength(doc));
  graph->SetZoom(kNewDocumentZoom);
  return true;
}

void BrimmelAppDelegate::addToOpenList(AudioFile* doc) {
  if (!doc) return;
  const FileInfoStruct* info = doc->GetFileInfo();
  const uint32_t length = info->Length;
  // Length is in milliseconds: 3,723,000 gives 1 h, 2 min and 3 s, shown as "01:02:03". Past 99
  // hours the hour field simply grows wider.
  const uint32_t hours = length / 3600000;
  const uint32_t rest = length % 3600000;
  const uint32_t minutes = rest / 60000;
  const uint32_t seconds = (rest % 60000) / 1000;
  // Bytes to MiB with one decimal: 5,242,880 bytes shows as "5.0 Mb".
  const float mebibytes = float(info->FileSize) * (1.0f / 1048576.0f);
  FileListRow row;
  row.insert(filelist::kFileName, WSTR2NSSTR(info->FileName));
  row.insert(filelist::kDuration, QString::asprintf("%02u:%02u:%02u", hours, minutes, seconds));
  row.insert(filelist::kSize, QString::asprintf("%.1f Mb", double(mebibytes)));
  // The ID column is what tableViewSelectionDidChange and IDByRow read back.
  row.insert(filelist::kRowID, QString::number(doc->GetID()));
  m_pFileList->addRow(row);
}

void BrimmelAppDelegate::prepareToSwitch() {
  // Playback stops before any switch, even with no current file.
  if (m_pPlayback->isPlaying()) stopPlay();
  if (!m_pCurrentAudioFile) return;
  GraphController* graph = m_pCurrentAudioFile->GetGraphCtrlr();
  if (!graph) return;
  // The outgoing file's scroll, cursor, selection and width are stored in its graph controller,
  // truncated to int, for switchToOpenFile to restore.
  graph->SetScrollPos(m_pGraphScrollView->documentVisibleRect().x());
  graph->SetLastCursorPos(graphView->cursorPos());
  const QPointF selection = graphView->selection();
  graph->SetSelection({TruncToInt(selection.x()), TruncToInt(selection.y())});
  graph->SetFrameWidth(TruncToInt(graphView->documentWidth()));
}

void BrimmelAppDelegate::switchToOpenFile(AudioFile* doc) {
  // The file becomes current before the graph check, so a file without a graph or envelope is
  // current but leaves the view as it was.
  if (!doc || doc == m_pCurrentAudioFile) return;
  m_pCurrentAudioFile = doc;
  GraphController* graph = doc->GetGraphCtrlr();
  if (!graph || !graph->GetMultiplicator()) return;
  graphView->setMultiplicator(graph->GetMultiplicator());
  // Selecting the row fires tableViewSelectionDidChange, which returns at once because the file is
  // already current.
  m_pFileList->selectRowByID(doc->GetID());

  const uint32_t length = doc->GetFileInfo()->Length;
  const int savedWidth = graph->GetFrameWidth();
  // A positive width exists only once prepareToSwitch has saved one for this file.
  if (savedWidth > 0) {
    graphView->setDocumentWidth(savedWidth);
  } else {
    // A new document starts at the visible width, unless that shows it
    // finer than 40 or coarser than 400 ms per pixel.
    const double visible = m_pGraphScrollView->documentVisibleRect().width();
    graphView->setDocumentWidth(visible);
    m_pGraphScrollView->tile();
    m_pGraphScrollView->scrollToPoint(0);
    // Ratio is ms per pixel. 600,000 ms over 1000 px gives 600, above 400, so the width becomes
    // 1500. 20,000 ms gives 20, below 40, so the width becomes 500. A zero visible width gives
    // infinity and takes the coarsest bound.
    const double ratio = visible > 0 ? double(length) / visible : std::numeric_limits<double>::infinity();
    if (ratio < kFinestFirstZoom)
      graphView->setDocumentWidth(double(length / uint32_t(kFinestFirstZoom)));
    else if (ratio > kCoarsestFirstZoom)
      graphView->setDocumentWidth(double(length / uint32_t(kCoarsestFirstZoom)));
  }

  graphView->setCursorPos(graph->GetLastCursorPos());
  const std::pair<int, int> selection = graph->GetSelection();
  graphView->setSelection(QPointF(selection.first, selection.second));

  double x = graph->GetScrollPos();
  const QRectF document = m_pGraphScrollView->documentRect();
  const QRectF visible = m_pGraphScrollView->documentVisibleRect();
  // Keeps the view inside the document: a 1500 px document, a 1000 px view and a saved x of 800
  // scroll to 500. A document narrower than the view scrolls to 0.
  if (visible.width() > document.width() - x) x = document.width() - visible.width();
  if (x < 0) x = 0;
  m_pGraphScrollView->scrollToPoint(x);

  prepareDataForDrawing();
  m_pGraphScrollView->tile();
  selectionChanged();
}

void BrimmelAppDelegate::prepareDataForDrawing() {
  if (!m_pCurrentAudioFile) return;
  // The frame keeps its fraction, so zooming out and in again comes back
  // to the same width; the columns fill the whole pixels.
  const int width = TruncToInt(graphView->documentWidth());
  // The bounds take the whole pixels while the frame keeps its fraction.
  graphView->setBoundsWidth(width);
  if (width <= 0) return;
  const int length = DocumentLength(m_pCurrentAudioFile);
  // Ms per pixel of the drawn columns; 600,000 ms over 1500 px gives 400.
  const double zoom = double(length) / width;
  std::list<GraphSample> columns;
  // The columns arrive in a list and are copied into a vector for the view.
  m_pCurrentAudioFile->GetDrawData(0, length, columns, width, zoom);
  graphView->setDrawData(std::vector<GraphSample>(columns.begin(), columns.end()), zoom);
  if (m_pTimeRuler) {
    m_pTimeRuler->setZoom(zoom);
    m_pTimeRuler->update();
  }
}

void BrimmelAppDelegate::setGraphEnabled(bool flag) {
  // A no-op when unchanged, so openFile can call it on every open.
  if (graphView->isViewEnabled() == flag) return;
  graphView->setViewEnabled(flag);
  m_pGraphScrollView->setHasHorizontalScroller(flag);
  m_pGraphScrollView->setRulersVisible(flag);
  // The edited mark is cleared on both transitions.
  setWindowModified(false);
  m_pGainEditing->resetGainDisplay();

  if (flag) {
    graphView->setDocumentWidth(m_pGraphScrollView->documentVisibleRect().width());
    m_pGraphScrollView->tile();
    m_pGraphScrollView->scrollToPoint(0);
  } else {
    // Disabling forgets the current file and empties the view; -1 marks no cursor and no
    // selection.
    m_pCurrentAudioFile = nullptr;
    graphView->setDrawData({}, kNewDocumentZoom);
    graphView->setMultiplicator(nullptr);
    graphView->setSelection(QPointF(-1, 0));
    graphView->setCursorPos(-1);
    m_pGraphScrollView->setHasHorizontalScroller(false);
    graphView->setDocumentWidth(kDisabledWidth);
    m_pGraphScrollView->tile();
    m_pGraphScrollView->scrollToPoint(0);
    if (m_pTimeRuler) {
      m_pTimeRuler->setZoom(0.0);
      m_pTimeRuler->update();
    }
  }
  setGraphControlsEnabled(flag);
  // Refreshes the enabling for the new state right away.
  validateUserInterfaceItems();
}

void BrimmelAppDelegate::setGraphControlsEnabled(bool flag) {
  for (QWidget* control :
       {static_cast<QWidget*>(m_pGainEditing->gainSlider()), static_cast<QWidget*>(m_pGainEditing->gainLabel()),
        m_pZoom, static_cast<QWidget*>(m_pPlayButton), static_cast<QWidget*>(m_pVolume)})
    if (control) control->setEnabled(flag);
}

void BrimmelAppDelegate::showPropgress(bool flag) {
  // Repeated calls with the same flag do nothing, so each override cursor set here is restored
  // exactly once.
  if (flag == m_bBusy) return;
  m_bBusy = flag;
  if (flag) {
    m_pProgress->show();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The work that follows holds the event loop; show the indicator first.
    m_pProgress->repaint();
  } else {
    m_pProgress->hide();
    QApplication::restoreOverrideCursor();
  }
}

void BrimmelAppDelegate::runLongWork(const std::function<void()>& work) {
  // Already inside one: the caller is that call's own thread of work.
  if (m_bWorking || QThread::currentThread() != QCoreApplication::instance()->thread()) {
    work();
    return;
  }
  m_bWorking = true;
  // Snapshot of each document's modified flag, which the file list paints from while the worker
  // may be changing the documents.
  m_ModifiedWhileWorking.clear();
  AudioFileManager* documents = wxGetApp()->GetAudioFileManager();
  for (int i = 0, n = documents->GetFilesCount(); i < n; ++i)
    if (const AudioFile* doc = documents->GetAudioFileByIndex(unsigned(i)))
      m_ModifiedWhileWorking.insert(doc->GetID(), doc->IsModified());
  // The playback cursor timer is paused for the duration of the work.
  m_pPlayback->pauseCursorTimer();
  std::vector<std::wstring> messages;
  try {
    messages = RunOffMainThread(work);
  } catch (...) {
    m_bWorking = false;
    m_pPlayback->resumeCursorTimer();
    throw;
  }
  m_bWorking = false;
  m_ModifiedWhileWorking.clear();
  m_pPlayback->resumeCursorTimer();
  // Repaints the file list so the cells show the documents' own flags again.
  m_pFileList->viewport()->update();
  // Messages that RunOffMainThread returned are shown only now, after the work has finished.
  for (const std::wstring& text : messages) ZQMessageBox(text);
}

void BrimmelAppDelegate::tableViewSelectionDidChange() {
  const QString id = m_pFileList->selectedRowItemforColumnIdentifier(filelist::kRowID);
  // A null string means no row is selected.
  if (id.isNull()) return;
  AudioFile* doc = wxGetApp()->GetAudioFileManager()->GetAudioFileByID(id.toInt());
  // An unknown ID, or a file that is already current, changes nothing.
  if (!doc || doc == m_pCurrentAudioFile) return;
  prepareToSwitch();
  switchToOpenFile(doc);
}

void BrimmelAppDelegate::tableViewWillDisplayCell(ImagePreviewCell& cell, const QString& column, int row) {
  if (column != filelist::kFileName) return;
  // The documents are the long call's meanwhile.
  if (m_bWorking) {
    // IDs missing from the snapshot show as unmodified.
    cell.setModified(m_ModifiedWhileWorking.value(m_pFileList->IDByRow(row), false));
    return;
  }
  if (AudioFile* doc = wxGetApp()->GetAudioFileManager()->GetAudioFileByID(m_pFileList->IDByRow(row)))
    cell.setModified(doc->IsModified());
}

void BrimmelAppDelegate::closeEvent(QCloseEvent* event) {
  // Closing is refused while a long call runs; otherwise windowShouldClose decides.
  if (!m_bWorking && windowShouldClose())
    event->accept();
  else
    event->ignore();
}

// The playback commands are forwarded to PlaybackControl.
void BrimmelAppDelegate::stopPlay() { m_pPlayback->stopPlay(); }

void BrimmelAppDelegate::play() { m_pPlayback->play(); }

void BrimmelAppDelegate::volumeChanged() { m_pPlayback->volumeChanged(); }

void BrimmelAppDelegate::cursorPosChanged() { m_pPlayback->cursorPosChanged(); }
