// The sharded PostgreSQL layout: the coordinator (the one primary every write goes to) holds the
// postings and windows as hash-partitioned tables, partition 0 in itself and every other one a
// postgres_fdw foreign table on a shard. postings are spread by key, windows by file, so a lookup
// fans out to the shards holding its keys (in parallel: the foreign partitions are async capable)
// and the servers speak plain SQL to the coordinator, exactly as to a single instance.
#ifndef OSTREL_TOOLS_REFSERVER_PG_SHARDS_H
#define OSTREL_TOOLS_REFSERVER_PG_SHARDS_H

#include <string>
#include <vector>

namespace refserver {

// Makes the layout in `schema` of the coordinator and of every shard (libpq connection strings;
// the coordinator reaches the shards with their host, port, dbname and user, and needs to be
// allowed in by them without a stored password, e.g. by certificate). Needs the right to create
// the postgres_fdw extension. Throws PgError; a layout that exists already is an error.
void CreateShardedLayout(const std::string& coordinator, const std::vector<std::string>& shards,
                         const std::string& schema);

}  // namespace refserver

#endif
