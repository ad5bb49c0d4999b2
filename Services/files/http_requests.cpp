/*
 * Builds the texts of the exchange with the file server and sends nothing itself. For an encrypted
 * request the pieces are made from the inside out: the command text is encrypted and put into an
 * envelope, the caller turns the envelope into letters, and those go into the form body and then
 * behind the POST header. The time query and the plain GET are made from the split URL alone.
 */
#include "Services/files/http_requests.h"

#include <span>

#include "Services/request/request_envelope.h"

namespace zorl::receiver {

// The time-query path is empty for a URL without a path, so the caller asks for the time only when
// timeQuery is set.
std::string TimeQueryRequest(const HttpUrl& url) {
  return "GET " + url.timeQueryPath + " HTTP/1.1\r\n" + "Content-Type: text/html\r\n" + "HOST: " + url.host +
         "\r\n" + "Connection: close\r\n\r\n";
}

std::string FileRequestXml(std::string_view fileName) {
  CXMLString request;
  request.AddVXMLBlock("command");
  request.AddVXMLTag("data", "FilePlayback");
  request.AddVXMLTag("fname", getNoDecodedValue(fileName));
  request.CloseVXMLBlock();
  return request.toString();
}

std::string FileRequestEnvelope(std::string_view url, std::string_view fileName, std::string_view login,
                                std::string_view password, uint32_t serverTime, std::string_view timeShift) {
  // The password and the server's time both go into the encryption, which is why the clock has to
  // be read first. The pointer refers to this function's own copy of the time.
  const std::string encrypted = encryptS(FileRequestXml(fileName), password, &serverTime);
  CXMLString envelope;
  envelope.AddVXMLBlock("encrypted");
  envelope.AddVXMLTag("enc_data", getNoDecodedValue(encrypted));
  envelope.AddVXMLTag("_fname", getNoDecodedValue(url));
  envelope.AddVXMLTag("login", getNoDecodedValue(login));
  envelope.AddVXMLTag("timeshift", getNoDecodedValue(timeShift));
  envelope.CloseVXMLBlock();
  return envelope.toString();
}

std::string FilePostBody(std::string_view letters) {
  std::string body;
  body += std::string("--") + kFormBoundary + "\r\n";
  body += "Content-Disposition: form-data; name=\"filename\"\r\n";
  body += "\r\n";
  body += letters;
  body += "\r\n";
  // The two dashes after the boundary mark the end of the whole form, not the start of another
  // field.
  body += std::string("--") + kFormBoundary + "--\r\n";
  return body;
}

std::string FilePostRequest(const HttpUrl& url, std::string_view body) {
  std::string request;
  // The file name is percent-encoded because a space in it would otherwise split the request line.
  request += std::string("POST ") + kFileRequestPath + PercentEncode(url.fileName) + " HTTP/1.1\r\n";
  request += "Host: " + url.host + "\r\n";
  // Counts the body only, so the body must be in its final form before this call.
  request += "Content-Length: " + sint(static_cast<int32_t>(body.size()), "%d") + "\r\n";
  request += std::string("Content-Type: multipart/form-data; boundary=") + kFormBoundary + "\r\n";
  request += "Connection: close\r\n";
  request += "\r\n";
  request += body;
  return request;
}

std::string FallbackGetRequest(const HttpUrl& url) {
  return "GET " + (url.path.empty() ? std::string("/") : url.path) + " HTTP/1.1\r\n" +
         "Content-Type: application/octet-stream\r\n" + "HOST: " + url.host + "\r\n" + "Connection: close\r\n\r\n";
}

}  // namespace zorl::receiver
