// CT boxes: the driver binding and the box list.
#include "ctboxlib.h"

#include <arpa/inet.h>
#include <dlfcn.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "korv/sysroot.h"

static_assert(sizeof(CTBOX_INFORMATION) == 80, "80-byte box information item");

namespace {

constexpr const char* kDriverFile = "voiceboard.dll";
constexpr const char* kEntries[] = {"bd_open",        "bd_close",         "bd_cancel",   "bd_select",
                                    "bd_geteventinfo", "bd_getstatus",    "bd_call",     "bd_answer",
                                    "bd_hook",        "bd_signaldetectctrl", "bd_sendsignal", "bd_playwav",
                                    "bd_getlasterror", "bd_getchinfo",    "bd_getserviceinfo"};
using GetServiceInfo = int (*)(int boxId, void* record512);

struct Model {
  int cardType;
  const char* name;
  int lines;
  bool supported;
};
constexpr Model kModels[] = {
    {203, "Unknown", 23, false},  {206, "Unknown", 23, false},  {204, "Unknown", 4, false},
    {205, "Unknown", 4, false},   {207, "Unknown", 4, false},   {208, "Unknown", 4, false},
    {209, "CTBX-724", 24, true},  {210, "CTBX-712", 12, true},  {211, "CTBX-708", 8, true},
    {212, "CTBX-704", 4, true},   {213, "CTBX-724V", 24, true}, {214, "CTBX-712V", 12, true},
    {215, "CTBX-708V", 8, true},  {216, "CTBX-704V", 4, true},
};

const Model* FindModel(int cardType) {
  for (const Model& m : kModels)
    if (m.cardType == cardType) return &m;
  return nullptr;
}

std::mutex g_mutex;
void* g_driver = nullptr;
GetServiceInfo g_serviceInfo = nullptr;
bool g_listed = false;
std::vector<CTBOX_INFORMATION> g_boxes;

int32_t Int32At(const unsigned char* rec, size_t off) {
  int32_t v;
  std::memcpy(&v, rec + off, sizeof v);
  return v;
}

int BuildList() {
  for (int id = 1; id <= 16; ++id) {
    unsigned char rec[512] = {};
    if (g_serviceInfo(id, rec) != 1) return E_UNEXPECTED;
    const int32_t type = Int32At(rec, 0);
    const Model* m = FindModel(type);
    if (!m || !m->supported) continue;
    CTBOX_INFORMATION info{};
    info.boxId = id;
    info.cardType = type;
    char ip[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, rec + 12, ip, sizeof ip);
    std::strncpy(info.ipAddress, ip, sizeof info.ipAddress - 1);
    info.lineNum = m->lines;
    info.online = Int32At(rec, 8) == 1 ? 1 : 0;
    g_boxes.push_back(info);
  }
  g_listed = true;
  return E_OK;
}

}  // namespace

extern "C" {

int KorCsb_Init(void* /*log*/) {
  std::lock_guard<std::mutex> lk(g_mutex);
  if (g_driver) return E_OK;
  const std::string path = (korv::SystemDir() / kDriverFile).string();
  void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) return E_BAD_ENV;
  for (const char* e : kEntries) {
    if (!::dlsym(h, e)) {
      ::dlclose(h);
      return E_BAD_ENV;
    }
  }
  g_serviceInfo = reinterpret_cast<GetServiceInfo>(::dlsym(h, "bd_getserviceinfo"));
  g_driver = h;
  return E_OK;
}

int KorCsb_Load(int openFlag, QU_ARY** info) {
  if (info) *info = nullptr;
  std::lock_guard<std::mutex> lk(g_mutex);
  if (!g_driver || openFlag != 0) return E_INVALID_OPERATION;
  if (!g_listed)
    if (int rc = BuildList(); rc != E_OK) return rc;
  if (g_boxes.empty()) return E_NOT_FOUND;
  if (info) {
    QU_ARY* a = QU_Ary_Create(sizeof(CTBOX_INFORMATION), 1280);
    if (!a) return E_NOMEMORY;
    for (const auto& b : g_boxes) {
      if (QU_Ary_Add(a, &b) != E_OK) {
        QU_Ary_Free(a);
        return E_NOMEMORY;
      }
    }
    *info = a;
  }
  return E_OK;
}

void KorCsb_Free_CTBOXInforamtion(QU_ARY* info) { QU_Ary_Free(info); }

int KorCsb_GetProductName(int cardType, char* buffer, int size) {
  if (!buffer) return E_NULL_ARGS;
  const Model* m = FindModel(cardType);
  const char* name = m ? m->name : "Unknown";
  if (size < 1 || static_cast<size_t>(size - 1) < std::strlen(name)) return E_BUF_NOT_ENOUGH;
  std::strcpy(buffer, name);
  return E_OK;
}

}  // extern "C"
