// The database ledger's schema: the statements of each version and the step that creates or
// upgrades it when a ledger is opened.
#include <iterator>

#include "engine/ledger_pg.h"
#include "engine/ledger_pg_values.h"

namespace varnel::engine::pg {
namespace {

// The statements that make version 1 of the schema from none.
const char* const kVersion1[] = {
    R"(CREATE TABLE varnel.counter (
               name text PRIMARY KEY,
               next_number bigint NOT NULL CHECK (next_number >= 0),
               first_number bigint NOT NULL,
               lease_seconds integer NOT NULL CHECK (lease_seconds > 0),
               created timestamptz NOT NULL DEFAULT now()))",
    R"(CREATE TABLE varnel.number (
               counter text NOT NULL REFERENCES varnel.counter (name),
               number bigint NOT NULL,
               state text NOT NULL CHECK (state IN ('taken', 'writing', 'spent', 'void', 'free')),
               board text,
               station text,
               slot text,
               holder text,
               lease_until timestamptz,
               changed timestamptz NOT NULL DEFAULT now(),
               reason text,
               tags jsonb NOT NULL DEFAULT '{}',
               PRIMARY KEY (counter, number)))",
    R"(CREATE UNIQUE INDEX number_of_board ON varnel.number (counter, board)
               WHERE board IS NOT NULL AND state IN ('writing', 'spent'))",
    R"(CREATE INDEX number_free ON varnel.number (counter, number) WHERE state = 'free')",
    R"(CREATE INDEX number_held ON varnel.number (holder)
               WHERE state IN ('taken', 'writing'))",
    R"(CREATE TABLE varnel.record (
               id bigserial PRIMARY KEY,
               counter text,
               station text,
               slot text,
               board text,
               number bigint,
               result text NOT NULL,
               class integer NOT NULL,
               cause text,
               image_sha256 text,
               start_time timestamptz,
               end_time timestamptz,
               tags jsonb NOT NULL DEFAULT '{}',
               record jsonb NOT NULL))",
    R"(CREATE INDEX record_end ON varnel.record (end_time))",
    R"(CREATE TABLE varnel.slot (
               station text NOT NULL,
               slot text NOT NULL,
               state text NOT NULL,
               progress integer,
               serial bigint,
               failure text,
               changed timestamptz NOT NULL DEFAULT now(),
               PRIMARY KEY (station, slot)))",
    // One statement takes a number: the counter's row is locked only while it runs.
    R"(CREATE FUNCTION varnel.take(c text, h text, st text, sl text, t jsonb)
             RETURNS bigint LANGUAGE plpgsql AS $$
             DECLARE
               n bigint;
               lease integer;
             BEGIN
               SELECT lease_seconds INTO lease FROM varnel.counter WHERE name = c FOR UPDATE;
               IF NOT FOUND THEN
                 RETURN NULL;
               END IF;
               SELECT number INTO n FROM varnel.number
                 WHERE counter = c AND state = 'free' ORDER BY number LIMIT 1 FOR UPDATE;
               IF FOUND THEN
                 UPDATE varnel.number SET state = 'taken', board = NULL, holder = h,
                     station = st, slot = sl, lease_until = now() + make_interval(secs => lease),
                     changed = now(), reason = NULL, tags = t
                   WHERE counter = c AND number = n;
               ELSE
                 UPDATE varnel.counter SET next_number = next_number + 1 WHERE name = c
                   RETURNING next_number - 1 INTO n;
                 INSERT INTO varnel.number (counter, number, state, holder, station, slot,
                                            lease_until, tags)
                   VALUES (c, n, 'taken', h, st, sl, now() + make_interval(secs => lease), t);
               END IF;
               RETURN n;
             END $$)",
};

// The statements of each version of the schema, from the one before it.
const std::vector<std::vector<std::string>>& SchemaSteps() {
  static const std::vector<std::vector<std::string>> kSteps = {
      {std::begin(kVersion1), std::end(kVersion1)},
  };
  return kSteps;
}

}  // namespace

bool Ledger::Prepare(Failure& failure) {
  // The common case first: a schema of this version needs no lock and no change.
  const Result seen = Exec("SELECT max(version) FROM varnel.schema_version", {});
  if (seen.Ok && !seen.Rows.empty() && seen.Rows[0][0] == std::to_string(kSchemaVersion)) {
    return true;
  }
  failure.Message = "The ledger " + address_.Url + " cannot be used.";
  std::string error;
  const auto fail = [&](const std::string& cause) {
    if (Usable()) Exec("ROLLBACK", {});
    failure.Cause = cause;
    return false;
  };
  Result r = Exec("BEGIN", {});
  if (!r.Ok) return fail(r.Error);
  // One process at a time creates or upgrades the schema.
  r = Exec("SELECT pg_advisory_xact_lock(hashtext('varnel.schema'))", {});
  if (r.Ok) r = Exec("CREATE SCHEMA IF NOT EXISTS varnel", {});
  if (r.Ok) {
    r = Exec("CREATE TABLE IF NOT EXISTS varnel.schema_version (version integer NOT NULL)", {});
  }
  if (r.Ok) r = Exec("SELECT coalesce(max(version), 0) FROM varnel.schema_version", {});
  if (!r.Ok) return fail(r.Error);
  const int version = std::stoi(Text(r.Rows.at(0).at(0)));
  if (version > kSchemaVersion) {
    return fail("the database's ledger has schema version " + std::to_string(version) +
                ", newer than this program's " + std::to_string(kSchemaVersion) +
                "; use a newer varnel-loader");
  }
  const auto& steps = SchemaSteps();
  for (int v = version; v < kSchemaVersion; ++v) {
    for (const std::string& statement : steps[static_cast<std::size_t>(v)]) {
      r = Exec(statement, {});
      if (!r.Ok) return fail(r.Error);
    }
  }
  r = Exec("DELETE FROM varnel.schema_version", {});
  if (r.Ok) {
    r = Exec("INSERT INTO varnel.schema_version VALUES ($1)", {std::to_string(kSchemaVersion)});
  }
  if (r.Ok) r = Exec("COMMIT", {});
  if (!r.Ok) return fail(r.Error);
  return true;
}

}  // namespace varnel::engine::pg
