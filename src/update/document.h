#pragma once
// Reading the envelope and the manifest from JSON bytes. Both refuse a member given twice; the one
// exception is the `artifacts` object of a manifest, where by the format's rule a repeated platform key
// replaces the earlier entry. Members with other names are
// ignored. Any syntax error, missing member or member of the wrong JSON type is Malformed.

#include <string_view>

#include "update/error.h"
#include "update/manifest.h"

namespace halvo::update {

Result<Envelope> parse_envelope(std::string_view json);
Result<Manifest> parse_manifest(std::string_view json);

}  // namespace halvo::update
