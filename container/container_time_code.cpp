/*
 * Gives the words for each keeper of a container time code, and an empty string for a value
 * outside the enumeration.
 */
#include "container/container_time_code.h"

const char* ContainerSourceName(ContainerSource source) {
  switch (source) {
    case ContainerSource::TimeCodeTrack: return "time code track";
    case ContainerSource::MaterialPackage: return "material package";
    case ContainerSource::FileSourcePackage: return "file source package";
    case ContainerSource::SystemItem: return "system items";
  }
  return "";
}
