/*
 * Answers the registry calls by turning a handle and sub key into a KeyRef, a hive number with a
 * path, and looking that up in the hive store. Reads share the parsed hive that LoadHive returns,
 * while writes edit their own Hive between Begin and Commit of a HiveWriter. An open handle caches
 * no hive content, so a key can vanish between two calls and lookups report that as an error.
 * Apart from RegCloseKey and RegFixHivePlaces, the calls run inside Guarded, which turns
 * exceptions into an error code.
 */
#include "platform/registry/registry.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/registry/hive_store.h"

using registry_detail::Hive;
using registry_detail::HiveKey;
using registry_detail::HiveValue;
using registry_detail::HiveWriter;

namespace {

constexpr std::uint32_t kOpenMagic = 0x5245474B;  // "REGK": a key opened by the program

// An open key remembers its hive and path; every call looks the key up in the hive as its file
// is at that moment, so another program's changes are seen at once.
struct OpenKey : HKEY__ {
  std::vector<std::string> path;
};

// An empty path means the root key of the hive itself.
struct KeyRef {
  int hive = 0;
  std::vector<std::string> path;
};

LONG Failure(DWORD error) {
  return static_cast<LONG>(error);
}

// Root keys are recognised by address, not by their magic number, and give an empty path:
// HKEY_USERS is &g_rootKeys[1], so it resolves to hive 1.
bool Resolve(HKEY key, KeyRef* ref) {
  for (int hive = 0; hive < 3; ++hive) {
    if (key == &registry_detail::g_rootKeys[hive]) {
      ref->hive = hive;
      ref->path.clear();
      return true;
    }
  }
  if (key == nullptr || key->m_magic != kOpenMagic) return false;
  ref->hive = key->m_nHive;
  // The downcast holds because NewHandle, which allocates an OpenKey, is what sets kOpenMagic.
  ref->path = static_cast<const OpenKey*>(key)->path;
  return true;
}

// The key named by key and subKey together.
LONG Target(HKEY key, LPCSTR subKey, KeyRef* ref) {
  if (!Resolve(key, ref)) return Failure(ERROR_INVALID_HANDLE);
  std::vector<std::string> below;
  if (!registry_detail::SplitKeyPath(subKey, &below)) return Failure(ERROR_BAD_PATHNAME);
  // A handle at {a} with a sub key that splits into {b, c} gives {a, b, c}.
  ref->path.insert(ref->path.end(), below.begin(), below.end());
  return ERROR_SUCCESS;
}

// The caller owns the new handle until RegCloseKey deletes it.
LONG NewHandle(const KeyRef& ref, PHKEY result) {
  auto* open = new (std::nothrow) OpenKey();
  if (open == nullptr) return Failure(ERROR_OUTOFMEMORY);
  open->m_magic = kOpenMagic;
  open->m_nHive = ref.hive;
  open->path = ref.path;
  *result = open;
  return ERROR_SUCCESS;
}

// Copies a value out the way both queries report it: the size alone without a buffer, the
// size needed (and nothing copied) when the buffer is too small.
LONG CopyOut(const std::string& bytes, BYTE* data, DWORD* size) {
  // size may be null only when data is null too; both callers reject a buffer without a size
  // before they get here. With 5 bytes stored and a capacity of 3, the result is ERROR_MORE_DATA
  // and *size becomes 5.
  const auto needed = static_cast<DWORD>(bytes.size());
  if (data == nullptr) {
    if (size != nullptr) *size = needed;
    return ERROR_SUCCESS;
  }
  if (*size < needed) {
    *size = needed;
    return Failure(ERROR_MORE_DATA);
  }
  if (needed > 0) std::memcpy(data, bytes.data(), needed);
  *size = needed;
  return ERROR_SUCCESS;
}

bool IsStorableName(LPCSTR name) {
  if (name == nullptr) return true;
  for (const char* c = name; *c != '\0'; ++c) {
    // Unsigned, so that bytes from 0x80 up pass the test below instead of counting as negative; a
    // line feed (0x0A) is refused.
    const auto byte = static_cast<unsigned char>(*c);
    if (byte < 0x20 || byte == 0x7F) return false;  // the hive file keeps one value a line
  }
  return true;
}

// Overwrites a value in place, so its name keeps the spelling first stored, and appends only when
// FindValue has no match. A null name means the default value.
void StoreValue(HiveKey& key, LPCSTR name, DWORD type, std::string bytes) {
  const std::string valueName = name == nullptr ? std::string() : std::string(name);
  if (HiveValue* value = key.FindValue(valueName)) {
    value->type = type;
    value->data = std::move(bytes);
    return;
  }
  key.values.push_back(HiveValue{valueName, type, std::move(bytes)});
}

// Allocation is the only thing below that can throw; it must not leave the platform layer.
template <typename Body>
LONG Guarded(Body body) {
  try {
    return body();
  } catch (...) {
    return Failure(ERROR_OUTOFMEMORY);
  }
}

}  // namespace

void RegFixHivePlaces() {
  registry_detail::FixHivePlaces();
}

LONG RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result) {
  return Guarded([&]() -> LONG {
    if (result == nullptr) return Failure(ERROR_INVALID_PARAMETER);
    KeyRef ref;
    if (LONG error = Target(key, subKey, &ref)) return error;
    // A root key opens without its hive being read, so this succeeds even when the hive file does
    // not parse.
    if (!ref.path.empty()) {
      std::shared_ptr<const Hive> hive;
      if (LONG error = registry_detail::LoadHive(ref.hive, &hive)) return error;
      if (hive->Find(ref.path) == nullptr) return Failure(ERROR_FILE_NOT_FOUND);
    }
    return NewHandle(ref, result);
  });
}

LONG RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result) {
  return Guarded([&]() -> LONG {
    if (result == nullptr) return Failure(ERROR_INVALID_PARAMETER);
    KeyRef ref;
    if (LONG error = Target(key, subKey, &ref)) return error;
    std::shared_ptr<const Hive> current;
    // Most keys exist already; only a missing one needs the lock and a new file.
    if (registry_detail::LoadHive(ref.hive, &current) != ERROR_SUCCESS ||
        current->Find(ref.path) == nullptr) {
      // A failed load also comes here, so the error returned is the one from Begin. Begin reads
      // the hive again under the lock, because another program may have created the key since the
      // check above; created then stays false and the file is not rewritten.
      Hive hive;
      HiveWriter writer(ref.hive);
      if (LONG error = writer.Begin(&hive)) return error;
      bool created = false;
      hive.Create(ref.path, &created);
      if (created) {
        if (LONG error = writer.Commit(hive)) return error;
      }
    }
    return NewHandle(ref, result);
  });
}

LONG RegCloseKey(HKEY key) {
  for (const HKEY__& root : registry_detail::g_rootKeys) {
    // Root keys are static objects, so closing one does nothing and succeeds.
    if (key == &root) return ERROR_SUCCESS;
  }
  if (key == nullptr || key->m_magic != kOpenMagic) return Failure(ERROR_INVALID_HANDLE);
  // HKEY points to const, but NewHandle allocated the object as non-const, so it may be modified.
  auto* open = const_cast<OpenKey*>(static_cast<const OpenKey*>(key));
  open->m_magic = 0;
  delete open;
  return ERROR_SUCCESS;
}

LONG RegQueryValueA(HKEY key, LPCSTR subKey, LPSTR data, PLONG dataSize) {
  return Guarded([&]() -> LONG {
    if (data != nullptr && dataSize == nullptr) return Failure(ERROR_INVALID_PARAMETER);
    KeyRef ref;
    if (LONG error = Target(key, subKey, &ref)) return error;
    std::shared_ptr<const Hive> hive;
    if (LONG error = registry_detail::LoadHive(ref.hive, &hive)) return error;
    const HiveKey* found = hive->Find(ref.path);
    if (found == nullptr) return Failure(ERROR_FILE_NOT_FOUND);
    const HiveValue* value = found->FindValue("");
    if (value == nullptr) return Failure(ERROR_FILE_NOT_FOUND);
    if (value->type != REG_SZ && value->type != REG_EXPAND_SZ) {
      return Failure(ERROR_INVALID_DATA);
    }
    // Always NUL-terminated text, whatever bytes were stored.
    std::string text = value->data.substr(0, value->data.find('\0'));
    text += '\0';
    // A missing or negative size counts as a capacity of 0. Stored text "abc" needs 4 bytes with
    // its NUL, and that count is what the caller gets back.
    DWORD size = dataSize == nullptr || *dataSize < 0 ? 0 : static_cast<DWORD>(*dataSize);
    const LONG status = CopyOut(text, reinterpret_cast<BYTE*>(data), &size);
    if (dataSize != nullptr) *dataSize = static_cast<LONG>(size);
    return status;
  });
}

LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD /*reserved*/, LPDWORD type, BYTE* data,
                      LPDWORD dataSize) {
  return Guarded([&]() -> LONG {
    if (data != nullptr && dataSize == nullptr) return Failure(ERROR_INVALID_PARAMETER);
    KeyRef ref;
    if (!Resolve(key, &ref)) return Failure(ERROR_INVALID_HANDLE);
    std::shared_ptr<const Hive> hive;
    if (LONG error = registry_detail::LoadHive(ref.hive, &hive)) return error;
    const HiveKey* found = hive->Find(ref.path);
    // The handle named a key when it was opened, so a failed lookup means the key has gone since;
    // a missing value gives ERROR_FILE_NOT_FOUND instead.
    if (found == nullptr) return Failure(ERROR_KEY_DELETED);
    const HiveValue* value = found->FindValue(valueName == nullptr ? "" : valueName);
    if (value == nullptr) return Failure(ERROR_FILE_NOT_FOUND);
    // Set before the copy, so the caller learns the type even when the buffer is too small.
    if (type != nullptr) *type = value->type;
    return CopyOut(value->data, data, dataSize);
  });
}

LONG RegSetValueA(HKEY key, LPCSTR subKey, DWORD type, LPCSTR data, DWORD /*dataSize*/) {
  return Guarded([&]() -> LONG {
    if (type != REG_SZ || data == nullptr) return Failure(ERROR_INVALID_PARAMETER);
    KeyRef ref;
    if (LONG error = Target(key, subKey, &ref)) return error;
    HiveWriter writer(ref.hive);
    Hive hive;
    // The lock is held from here until writer is destroyed on return, so no other writer's change
    // can fall between this load and the commit.
    if (LONG error = writer.Begin(&hive)) return error;
    bool created = false;
    HiveKey& target = hive.Create(ref.path, &created);
    StoreValue(target, nullptr, REG_SZ, std::string(data, std::strlen(data) + 1));
    return writer.Commit(hive);
  });
}

LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD /*reserved*/, DWORD type, const BYTE* data,
                    DWORD dataSize) {
  return Guarded([&]() -> LONG {
    if ((data == nullptr && dataSize > 0) || !IsStorableName(valueName)) {
      return Failure(ERROR_INVALID_PARAMETER);
    }
    KeyRef ref;
    if (!Resolve(key, &ref)) return Failure(ERROR_INVALID_HANDLE);
    HiveWriter writer(ref.hive);
    Hive hive;
    if (LONG error = writer.Begin(&hive)) return error;
    HiveKey* target = hive.Find(ref.path);
    // Unlike RegSetValueA, this does not recreate a missing key; returning without Commit leaves
    // the hive file as it was.
    if (target == nullptr) return Failure(ERROR_KEY_DELETED);
    std::string bytes;
    // Null data with size 0 stores an empty value.
    if (data != nullptr) bytes.assign(reinterpret_cast<const char*>(data), dataSize);
    StoreValue(*target, valueName, type, std::move(bytes));
    return writer.Commit(hive);
  });
}
