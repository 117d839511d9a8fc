-- The vault schema as the desktop app declares it, for test fixtures and
-- the demo's sample vault.  ombry itself never creates tables.
CREATE TABLE IF NOT EXISTS ombrys (
  id           INTEGER PRIMARY KEY AUTOINCREMENT,
  uid          TEXT NOT NULL UNIQUE,
  created_at   INTEGER NOT NULL,
  updated_at   INTEGER NOT NULL,
  kind         TEXT,
  source       TEXT,
  promoted     INTEGER NOT NULL DEFAULT 0,
  byte_size    INTEGER NOT NULL DEFAULT 0,
  device       TEXT,
  mime         TEXT,
  filename     TEXT,
  blob_key     TEXT,
  content_hash INTEGER,
  have_blob    INTEGER NOT NULL DEFAULT 0,
  tags         TEXT NOT NULL DEFAULT '[]',
  user_tags    TEXT NOT NULL DEFAULT '[]',
  title        TEXT,
  note         TEXT,
  content      TEXT,
  preview      TEXT,
  attachments  TEXT,
  app_extra    TEXT DEFAULT 'app-owned'
);
CREATE INDEX IF NOT EXISTS ombrys_created ON ombrys(created_at);
CREATE VIRTUAL TABLE IF NOT EXISTS ombrys_fts USING fts5(body, tags, uid UNINDEXED);
CREATE VIRTUAL TABLE IF NOT EXISTS ombrys_tri USING fts5(uid UNINDEXED, body, tokenize='trigram');
CREATE TABLE IF NOT EXISTS vectors (
  uid   TEXT NOT NULL,
  model TEXT NOT NULL DEFAULT 'test',
  dim   INTEGER NOT NULL DEFAULT 0,
  vec   BLOB
);
CREATE TABLE IF NOT EXISTS pending_ops (
  uid       TEXT NOT NULL,
  op        TEXT NOT NULL,
  queued_at INTEGER NOT NULL,
  UNIQUE(uid, op)
);
CREATE TABLE IF NOT EXISTS sync_rejections (
  uid    TEXT NOT NULL,
  op     TEXT NOT NULL,
  reason TEXT
);
