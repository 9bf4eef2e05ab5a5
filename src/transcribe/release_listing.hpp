// The release listing of the code host that publishes the recogniser: the
// answer to "the release with this tag" (JSON, `assets[]` each with its
// `name` and a `digest` "sha256:<64 hex>"). The recogniser's archive is run
// only when its SHA-256 matches the digest listed there for that very file,
// unless a sum was pinned when the program was built.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace korvinta::transcribe {

// The SHA-256 (lower-case hex) the listing gives for the asset named
// `asset_name`, or the Chinese text why it gives none: a listing that is no
// JSON object with an `assets` array, no asset of that name, or one whose
// digest is missing or not a SHA-256.
std::expected<std::string, std::string> listed_asset_sha256(std::string_view listing, std::string_view asset_name);

// What the user reads when the code host refused the listing for too many
// requests (HTTP 403 or 429 without a token), or another status: "HTTP 404 Not Found".
std::string listing_status_text(long status);

}  // namespace korvinta::transcribe
