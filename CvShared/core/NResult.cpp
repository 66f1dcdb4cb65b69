#include "CvShared/core/NResult.h"

const char* NResultText(int32_t code)
{
    switch (code) {
    case 0: return "OK";
    case -1: return "Fail";
    case -2: return "Timeout";
    case -3: return "Cancelled";
    case -4: return "Overflow";
    case -5: return "Invalid arguments";
    case -6: return "Incomlete";
    case -7: return "Not implemented";
    case -8: return "No permission";
    case -9: return "Not found";
    case -10: return "Insufficient data";
    case -100: return "Socket: Address in use";
    case -101: return "Socket: In progress";
    case -102: return "Socket: Empty";
    case -103: return "EOF";
    case -104: return "Socket: connection refused";
    case -105: return "Socket: host unreachable";
    case -106: return "Socket: reset by peer";
    case -107: return "Socket: Host is down";
    case -110: return "Buffer full";
    case -120: return "Not ready";
    case -130: return "ZLib error";
    case -131: return "Zlib buf error";
    case -500: return "File: I/O error";
    case -501: return "File: access denied";
    case -502: return "File: busy";
    case -503: return "File: exists";
    case -504: return "File: readonlyfs";
    case -505: return "File: insufficient permissions";
    case -506: return "File: no such file or directory";
    case -550: return "Service: exists";
    case -551: return "Service: marked for delete";
    case -552: return "Service: does not exist";
    case -553: return "Service: already running";
    case -605: return "HTTP: no internet connection";
    case -1000: return "FB: unsupported color depth";
    case -1001: return "FB: invalid message format";
    case -1002: return "FB: decoder internal error";
    case -1500: return "RFBClient: address resolve error";
    case -1501: return "RFBClient: connection timeout error";
    case -1502: return "RFBClient: connection error";
    case -2000: return "RFBClient: protocol version string invalid";
    case -2001: return "RFBClient: protocol version unsupported";
    case -2002: return "RFBClient: management application is open";
    case -2003: return "RFBClient: extended security error";
    case -2050: return "RFBClient: auth failed";
    case -2105: return "SSH: failed";
    case -2106: return "SSH: negotiation failed";
    case -2108: return "SSH: authentication failed";
    case -2111: return "SSH: file not found";
    case -2116: return "SSH: host key changed";
    case -2117: return "SSH: host key not accepted";
    case -10001: return "GS: wrong machineuid";
    case -10002: return "GS: target is offline";
    case -10003: return "GS: no tunnels from server";
    case -10008: return "GS: wrong access code";
    case -10055: return "GS: no tunnels can be connected";
    default: return "Unknown";
    }
}
