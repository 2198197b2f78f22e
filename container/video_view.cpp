#include "container/video_view.h"

struct CVideoView::Impl {
  std::string description;
  std::string reason = "program and transport streams are not read yet";
};

CVideoView::CVideoView() : m_impl(std::make_unique<Impl>()) {}
CVideoView::~CVideoView() = default;

bool CVideoView::Attach(CStreamFile& /*file*/, const ContainerInfo& /*info*/) {
  return false;
}
void CVideoView::Detach() {}
bool CVideoView::IsActive() const {
  return false;
}
std::uint64_t CVideoView::Position() const {
  return 0;
}
bool CVideoView::AtEnd() const {
  return true;
}
std::uint32_t CVideoView::ReadView(std::uint32_t /*count*/, const std::uint8_t** data) {
  *data = nullptr;
  return 0;
}
std::uint32_t CVideoView::Read(void* /*buffer*/, std::uint32_t /*count*/) {
  return 0;
}
std::uint64_t CVideoView::Seek(std::uint64_t /*position*/) {
  return 0;
}
bool CVideoView::MapToFile(std::uint64_t /*position*/, std::uint32_t /*count*/,
                           std::uint64_t* /*offsets*/) const {
  return false;
}
std::uint64_t CVideoView::FilePosition() const {
  return 0;
}
const std::string& CVideoView::Description() const {
  return m_impl->description;
}
ViewFailure CVideoView::Failure() const {
  return ViewFailure::NoVideo;
}
const std::string& CVideoView::FailureReason() const {
  return m_impl->reason;
}
