-- Fills a vault (created with tests/support/schema.sql) with 100000 items
-- for the search and import benchmarks: varied words, a tenth promoted, some
-- tags, every item with its full-text and trigram rows.
PRAGMA synchronous = OFF;
PRAGMA journal_mode = MEMORY;
BEGIN;
CREATE TEMP TABLE words(k INTEGER PRIMARY KEY, w TEXT);
INSERT INTO words(k, w) VALUES
 (0,'deploy'),(1,'kubectl'),(2,'rollout'),(3,'restart'),(4,'docker'),(5,'compose'),
 (6,'postgres'),(7,'backup'),(8,'invoice'),(9,'meeting'),(10,'notes'),(11,'recipe'),
 (12,'password'),(13,'screenshot'),(14,'terraform'),(15,'plan'),(16,'apply'),(17,'budget'),
 (18,'quarterly'),(19,'review'),(20,'python'),(21,'script'),(22,'error'),(23,'timeout'),
 (24,'nginx'),(25,'config'),(26,'ticket'),(27,'customer'),(28,'email'),(29,'draft'),
 (30,'travel'),(31,'booking'),(32,'flight'),(33,'hotel'),(34,'grocery'),(35,'list'),
 (36,'staging');
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)
INSERT INTO ombrys (uid, created_at, updated_at, kind, source, promoted, byte_size,
                    tags, user_tags, title, content, preview)
SELECT printf('%08x-%04x-7%03x-8%03x-%012x', (i * 2654435761) % 4294967296, i % 65536,
              i % 4096, (i * 7) % 4096, i),
       1700000000 + i * 60, 1700000000 + i * 60, 'string', 'clipboard', i % 10 = 0,
       length(c), t, u, CASE WHEN i % 3 = 0 THEN 'Note ' || i END, c, substr(c, 1, 200)
FROM (
  SELECT i,
         (SELECT w FROM words WHERE k = i % 37) || ' ' ||
         (SELECT w FROM words WHERE k = (i * 7) % 37) || ' ' ||
         (SELECT w FROM words WHERE k = (i * 13) % 37) || ' ' ||
         (SELECT w FROM words WHERE k = (i * 29) % 37) || ' item ' || i AS c,
         CASE i % 5 WHEN 0 THEN '["shell"]' WHEN 1 THEN '["url","secret"]' ELSE '[]' END AS t,
         CASE i % 7 WHEN 0 THEN '["ops"]' WHEN 3 THEN '["work","devops"]' ELSE '[]' END AS u
  FROM n
);
INSERT INTO ombrys_fts (uid, body, tags)
SELECT uid, content || ' ' || coalesce(title, '') || ' ' || preview,
       trim(replace(replace(replace(replace(tags || ' ' || user_tags, '[', ''), ']', ''), '"', ''), ',', ' '))
FROM ombrys;
INSERT INTO ombrys_tri (uid, body) SELECT uid, body || ' ' || tags FROM ombrys_fts;
COMMIT;
