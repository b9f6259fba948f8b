/*
 * Copies a request's RTMP fields into the parameters of a connect, adding the one Flash version
 * string that every connect reports.
 */
#include "rtmp/request_params.h"

namespace quillix::rtmp {
namespace {

// Sent as flashVer in each connect's parameters.
constexpr const char* FlashVersion = "WIN 10,0,1.2,36";

}  // namespace

RtmpConnectParams paramsFor(const RtmpRequestFields& request) {
  RtmpConnectParams params;
  params.tcUrl = request.rtmpTcUrl;
  params.swfUrl = request.rtmpSwfUrl;
  params.pageUrl = request.rtmpPageUrl;
  params.app = request.rtmpApp;
  params.flashVer = FlashVersion;
  params.host = request.rtmpHost;
  params.port = request.rtmpPort;
  params.playPath = request.rtmpPlayPath;
  return params;
}

}  // namespace quillix::rtmp
