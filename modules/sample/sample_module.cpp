// A sample module library for the site client. It implements the four
// entries of the module contract, writes one journal line per call (so a
// tester can follow what the host did), and shows a small window of its own
// when it is opened from a button.
//
// Settings come from <library name>.ini beside the library, section [Sample]:
//   DoMessage=0   answer false, so later modules do not see the message
//   Journal=PATH  journal file (default: modules.journal in the same folder)
//   Throw=ENTRY   that entry throws std::runtime_error("sample module failure")
#include <dlfcn.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QSettings>
#include <QVBoxLayout>
#include <QWidget>
#include <cinttypes>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "kx_module.h"

#define SAMPLE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const TClientObject* g_client = nullptr;
QPointer<QWidget> g_window;

// Path of this library's file.
std::string LibraryPath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&LibraryPath), &info) && info.dli_fname)
    return info.dli_fname;
  return {};
}

struct Settings {
  std::string name;  // file name of the library
  bool pass_on = true;
  std::string journal;
  std::string throw_in;
};

Settings ReadSettings() {
  Settings s;
  const std::string path = LibraryPath();
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  s.name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = s.name.rfind('.');
  const std::string stem = dot == std::string::npos ? s.name : s.name.substr(0, dot);
  QSettings ini(QString::fromStdString(folder + "/" + stem + ".ini"), QSettings::IniFormat);
  s.pass_on = ini.value(QStringLiteral("Sample/DoMessage"), 1).toInt() != 0;
  s.journal = ini.value(QStringLiteral("Sample/Journal")).toString().toStdString();
  if (s.journal.empty()) s.journal = folder + "/modules.journal";
  s.throw_in = ini.value(QStringLiteral("Sample/Throw")).toString().toStdString();
  return s;
}

void Journal(const Settings& s, const std::string& line) {
  if (FILE* f = std::fopen(s.journal.c_str(), "a")) {
    std::fprintf(f, "%s %s\n", s.name.c_str(), line.c_str());
    std::fclose(f);
  }
}

void MaybeThrow(const Settings& s, const char* entry) {
  if (s.throw_in == entry) throw std::runtime_error("sample module failure");
}

std::string Text(const char* s) { return s ? s : ""; }

std::string ValueText(const TPushValue& v) {
  char buf[64];
  if (v.Type & KX_PUSH_ARRAY) {
    std::string out = "[";
    for (int32_t i = 0; v.Value.Array && i < v.Value.Array->Count; ++i) {
      if (i) out += ",";
      out += ValueText(v.Value.Array->Items[i]);
    }
    return out + "]";
  }
  switch (v.Type) {
    case KX_PUSH_EMPTY: return "empty";
    case KX_PUSH_NULL: return "null";
    case KX_PUSH_TEXT: return "'" + Text(v.Value.Text) + "'";
    case KX_PUSH_INT8: return std::to_string(v.Value.Int8);
    case KX_PUSH_BYTE: return std::to_string(v.Value.Byte);
    case KX_PUSH_INT16: return std::to_string(v.Value.Int16);
    case KX_PUSH_UINT16: return std::to_string(v.Value.UInt16);
    case KX_PUSH_INT32: case KX_PUSH_ERROR: return std::to_string(v.Value.Int32);
    case KX_PUSH_UINT32: return std::to_string(v.Value.UInt32);
    case KX_PUSH_BOOL: return v.Value.Bool ? "true" : "false";
    case KX_PUSH_SINGLE: std::snprintf(buf, sizeof buf, "%g", v.Value.Single); return buf;
    case KX_PUSH_DOUBLE: case KX_PUSH_DATE:
      std::snprintf(buf, sizeof buf, "%g", v.Value.Double);
      return buf;
    case KX_PUSH_CURRENCY:
      std::snprintf(buf, sizeof buf, "%" PRId64 "/10000", v.Value.Currency);
      return buf;
    default: std::snprintf(buf, sizeof buf, "type%u", v.Type); return buf;
  }
}

}  // namespace

SAMPLE_EXPORT void VMSSetGlobal(const TClientObject* client) {
  const Settings s = ReadSettings();
  g_client = client;
  Journal(s, "VMSSetGlobal " + std::to_string(client->UserId) + " " + Text(client->UserName) +
                 " " + Text(client->TrueName) + " " + Text(client->SiteName) + " xp=" +
                 Text(client->WindowsXp));
  MaybeThrow(s, "VMSSetGlobal");
}

SAMPLE_EXPORT bool DoMessage(const TClientObject* /*client*/, const TPushValue* values,
                             int32_t last_index) {
  const Settings s = ReadSettings();
  std::string line = "DoMessage";
  for (int32_t i = 0; values && i <= last_index; ++i) line += " " + ValueText(values[i]);
  Journal(s, line);
  MaybeThrow(s, "DoMessage");
  return s.pass_on;
}

SAMPLE_EXPORT void ShowForm(const TClientObject* client, int32_t function_code) {
  const Settings s = ReadSettings();
  Journal(s, "ShowForm " + std::to_string(function_code));
  MaybeThrow(s, "ShowForm");
  if (!QApplication::instance()) return;
  if (!g_window) {
    auto* parent = static_cast<QWidget*>(client->MainWindow);
    g_window = new QWidget(parent, Qt::Window);
    g_window->setObjectName(QStringLiteral("SampleModuleWindow"));
    g_window->setWindowTitle(QStringLiteral("示例模块"));
    g_window->resize(360, 160);
    auto* layout = new QVBoxLayout(g_window);
    auto* label = new QLabel(g_window);
    label->setObjectName(QStringLiteral("SampleModuleText"));
    layout->addWidget(label);
  }
  auto* label = g_window->findChild<QLabel*>(QStringLiteral("SampleModuleText"));
  label->setText(QStringLiteral("%1（%2）\n%3\n功能编号 %4")
                     .arg(QString::fromUtf8(client->TrueName), QString::fromUtf8(client->UserName),
                          QString::fromUtf8(client->SiteName))
                     .arg(function_code));
  g_window->show();
  g_window->raise();
}

SAMPLE_EXPORT void VMSFreeGlobal(void) {
  const Settings s = ReadSettings();
  Journal(s, "VMSFreeGlobal");
  // The window's code goes away with the library: close it first.
  delete g_window;
  g_client = nullptr;
  MaybeThrow(s, "VMSFreeGlobal");
}
