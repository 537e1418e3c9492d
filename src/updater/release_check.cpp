/*
 * Builds the updater's HTTP client, asks the release endpoint for a release record, validates it
 * and keeps it only when it is newer than the running version. read_release checks the record's
 * fields, and check adds the transport rules and the version comparison. As a result, a Release
 * returned by check holds a parseable version, an https URL and a parseable signature. describe
 * turns each UpdateError into the Portuguese sentence a refused page call rejects with.
 * page_record and DownloadEvent::body build the JSON the page receives.
 */
#include <unistd.h>

#include <array>
#include <string>
#include <system_error>

#include "base/try.hpp"
#include "config/build_settings.hpp"
#include "config/semantic_version.hpp"
#include "config/updater_settings.hpp"
#include "platform/url.hpp"
#include "updater/minisign.hpp"
#include "updater/updater_internal.hpp"

namespace zelvo::updater {
namespace {

// The date is shown, never parsed.
constexpr std::size_t kMaxDateBytes = 64;

}  // namespace

namespace http = platform::http;

std::string user_agent() {
  // The version is the build's own constant, so every request from one build carries the same
  // agent.
  return "VexaDesktop/" + std::string(config::kVersion);
}

std::expected<http::Client, UpdateError> make_client(const UpdaterSettings& settings) {
  // Any failure to create the client is reported as Settings.
  auto client = http::Client::create({user_agent(), settings.trusted_roots_pem});
  if (!client) return std::unexpected(UpdateError::Settings);
  return std::move(*client);
}

std::string describe(UpdateError error) {
  switch (error) {
    case UpdateError::Settings:
      return "configuração do atualizador inválida";
    case UpdateError::RequestFailed:
      return "não foi possível contatar o servidor de atualizações";
    case UpdateError::UnexpectedStatus:
      return "o servidor de atualizações respondeu de forma inesperada";
    case UpdateError::InvalidRelease:
      return "a descrição da nova versão recebida é inválida";
    case UpdateError::BundleTooLarge:
      return "o pacote de atualização é maior que o permitido";
    case UpdateError::IncompleteDownload:
      return "o download da atualização foi interrompido antes do fim";
    case UpdateError::SignatureInvalid:
      return "a assinatura da atualização não corresponde à chave incorporada neste aplicativo";
    case UpdateError::InvalidBundle:
      return "o pacote de atualização não contém apenas o programa esperado";
    case UpdateError::NotWritable:
      return "a pasta do programa instalado não permite gravação por este usuário; nada foi "
             "alterado";
    case UpdateError::InstallFailed:
      return "não foi possível instalar a atualização; a versão atual foi mantida";
    case UpdateError::RestartFailed:
      return "não foi possível reiniciar o programa";
  }
  // Reached only for a value outside the eleven enumerators, since the switch returns for each of
  // them.
  return "falha no atualizador";
}

std::filesystem::path installed_executable() {
  // The static is initialized once, thread-safely, on the first call. If the link cannot be read,
  // the error is dropped and the path stays empty for the whole process.
  static const std::filesystem::path path = [] {
    std::error_code ignored;
    return std::filesystem::read_symlink("/proc/self/exe", ignored);
  }();
  return path;
}

UpdaterSettings UpdaterSettings::built_in() {
  UpdaterSettings settings;
  settings.endpoint = config::release_endpoint_for_this_build();
  settings.public_key = std::string(config::updater_public_key());
  settings.current_version = std::string(config::kVersion);
  settings.executable = installed_executable();
  return settings;
}

json::Json Release::page_record(std::uint32_t rid) const {
  json::Json out = json::Json::object();
  out["rid"] = rid;
  out["currentVersion"] = current_version;
  out["version"] = version;
  // An absent date or body is sent as null rather than left out.
  out["date"] = date ? json::Json(*date) : json::Json(nullptr);
  out["body"] = body ? json::Json(*body) : json::Json(nullptr);
  return out;
}

json::Json DownloadEvent::body() const {
  json::Json out = json::Json::object();
  switch (kind) {
    case Kind::Started:
      out["event"] = "Started";
      out["data"] = json::Json::object();
      // Null when the server announced no length.
      out["data"]["contentLength"] =
          content_length ? json::Json(*content_length) : json::Json(nullptr);
      break;
    case Kind::Progress:
      out["event"] = "Progress";
      out["data"] = json::Json::object();
      out["data"]["chunkLength"] = chunk_length;
      break;
    // Finished carries no data member.
    case Kind::Finished:
      out["event"] = "Finished";
      break;
  }
  return out;
}

std::expected<Release, UpdateError> read_release(std::string_view text,
                                                 std::string_view current_version) {
  auto record = json::decode_text<ReleaseRecord>(text);
  if (!record) return std::unexpected(UpdateError::InvalidRelease);
  const auto url = platform::Url::parse(record->url);
  // The signature is parsed here only to validate it. It is kept as text and parsed again by
  // download_and_install. Example: a pub_date of 65 bytes or an http URL rejects the whole record.
  if (!config::parse_semantic_version(record->version) || !url || url->scheme() != "https" ||
      (record->pub_date && record->pub_date->size() > kMaxDateBytes) ||
      !parse_minisign_signature(record->signature)) {
    return std::unexpected(UpdateError::InvalidRelease);
  }
  Release out;
  out.current_version = std::string(current_version);
  out.version = std::move(record->version);
  out.date = std::move(record->pub_date);
  out.body = std::move(record->notes);
  out.url = std::move(record->url);
  out.signature = std::move(record->signature);
  return out;
}

std::expected<std::optional<Release>, UpdateError> check(const UpdaterSettings& settings) {
  // Parsed before any request, so an unusable current version fails without network access.
  const auto current = config::parse_semantic_version(settings.current_version);
  if (!current) return std::unexpected(UpdateError::Settings);
  const http::Client client = TRY(make_client(settings));

  http::Request request;
  request.url = settings.endpoint;
  request.headers.push_back({"Accept", "application/json"});
  request.timeout = settings.check_timeout;
  // The body is capped at kReleaseRecordCap bytes, and a longer answer is rejected below as
  // InvalidRelease.
  request.body_cap = kReleaseRecordCap;
  const http::Response response = client.perform(request);
  if (response.stage == http::Stage::NoAnswer) return std::unexpected(UpdateError::RequestFailed);
  // No content: nothing is offered for this version.
  if (response.status == 204) return std::nullopt;
  if (response.status != 200) return std::unexpected(UpdateError::UnexpectedStatus);
  // A 200 whose body did not finish counts as a failed request.
  if (response.stage != http::Stage::Complete) return std::unexpected(UpdateError::RequestFailed);
  if (response.over_cap(kReleaseRecordCap)) return std::unexpected(UpdateError::InvalidRelease);

  Release release = TRY(read_release(response.body, settings.current_version));
  const auto offered = config::parse_semantic_version(release.version);
  // offered cannot be empty here, because read_release already parsed the version. Example: when
  // running 1.4.0, an offered 1.4.0 or 1.3.9 gives nothing, while 1.5.0 gives the release.
  if (config::compare_precedence(*offered, *current) != std::strong_ordering::greater) {
    return std::nullopt;
  }
  return release;
}

}  // namespace zelvo::updater
