-- Upgrades the line's central records from schema version 7 to 8 (run once, by the
-- schema's owner):
--   psql -d calibration -f schema/upgrade-8.sql
-- Version 8 keeps version 7's history in less of the server's time: a backlog's push, a
-- month's yields and a model's point distributions. An event's test points are kept as its
-- report sent them, one row an event (event_point_lists), instead of a row a point;
-- event_points is a view of them with version 7's columns. Beside the events, each unit's
-- first event (unit_first_events) and, per supply model, day, station and test point, the
-- sums of its points (point_sums) are kept as events are added, and the readers' functions
-- read them, with version 7's arguments, columns and answers. Events are added through
-- add_calibration_events alone, with its owner's rights. A unit's report rows and figures
-- are checked against it once a statement instead of by foreign keys row by row. The upgrade
-- moves version 7's points and makes both tables from the events kept so far. Stations of
-- version 3 to 7 use it unchanged.
BEGIN;

INSERT INTO schema_version VALUES (8, 3);

-- A text the stations keep as a number, or NULL, as version 7 read it; now also NULL where
-- the cast failed (a number beyond a double precision, a space other than ASCII's), which
-- failed the events of a whole batch, and exponents of any length.
CREATE FUNCTION float8_or_null(t text) RETURNS double precision LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE AS $$
BEGIN
  RETURN t::float8;
EXCEPTION WHEN numeric_value_out_of_range OR invalid_text_representation THEN
  RETURN NULL;
END $$;

CREATE OR REPLACE FUNCTION as_number(t text) RETURNS double precision LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT CASE WHEN t !~ '^[ \t\n\r\f\v]*[-+]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?[ \t\n\r\f\v]*$' THEN NULL
              -- Up to 200 digits without an exponent: always in range.
              WHEN length(t) <= 200 AND strpos(t, 'e') = 0 AND strpos(t, 'E') = 0 THEN t::float8
              ELSE float8_or_null(t) END
$$;

-- A station login writes only for its own station, checked as version 5 does, with the
-- question whether a session is a station login's asked without a query first: the owner's
-- statements (ten of them an entry) each ran one.
CREATE OR REPLACE FUNCTION refuse_other_station_rows() RETURNS trigger LANGUAGE plpgsql
  SET search_path = pg_catalog, public, pg_temp AS $$
DECLARE
  written_for text;
BEGIN
  IF to_regrole('calibration_station') IS NULL THEN
    RETURN NULL;
  END IF;
  IF NOT pg_has_role(session_user, 'calibration_station', 'MEMBER') THEN
    RETURN NULL;
  END IF;
  IF (SELECT rolsuper FROM pg_roles WHERE rolname = session_user) THEN
    RETURN NULL;
  END IF;
  IF TG_OP <> 'DELETE' THEN
    SELECT n.station INTO written_for FROM new_rows n
     WHERE NOT EXISTS (SELECT 1 FROM station_logins l WHERE l.login = session_user AND l.station = n.station)
     LIMIT 1;
  END IF;
  IF written_for IS NULL AND TG_OP <> 'INSERT' THEN
    SELECT o.station INTO written_for FROM old_rows o
     WHERE NOT EXISTS (SELECT 1 FROM station_logins l WHERE l.login = session_user AND l.station = o.station)
     LIMIT 1;
  END IF;
  IF written_for IS NOT NULL THEN
    RAISE EXCEPTION 'the login % may not write for station %', session_user, written_for
      USING ERRCODE = 'insufficient_privilege';
  END IF;
  RETURN NULL;
END $$;

-- A unit's report rows and figures belong to it, as their foreign keys had them: rows only
-- of a unit that exists (checked once a statement: the keys checked each of a report's rows
-- alone, a quarter of the server's time a push), removed with it and renamed with it. The
-- unit is locked as a foreign key locks it, against its removal until the rows are in.
ALTER TABLE report_rows DROP CONSTRAINT report_rows_station_sn_fkey;
ALTER TABLE point_figures DROP CONSTRAINT point_figures_station_sn_fkey;

CREATE FUNCTION refuse_rows_without_unit() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
  SET search_path = pg_catalog, public, pg_temp AS $$
DECLARE
  missing record;
BEGIN
  SELECT n.station, n.sn INTO missing
    FROM (SELECT DISTINCT r.station, r.sn FROM new_rows r) n
    LEFT JOIN LATERAL (SELECT 1 FROM units u WHERE u.station = n.station AND u.sn = n.sn FOR KEY SHARE) k ON true
   WHERE k IS NULL
   LIMIT 1;
  IF FOUND THEN
    RAISE EXCEPTION 'insert or update on table "%" violates its unit: station %, serial % is not in units',
                    TG_TABLE_NAME, missing.station, missing.sn USING ERRCODE = 'foreign_key_violation';
  END IF;
  RETURN NULL;
END $$;

CREATE FUNCTION follow_unit() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
  SET search_path = pg_catalog, public, pg_temp AS $$
BEGIN
  IF TG_OP = 'DELETE' THEN
    DELETE FROM report_rows WHERE station = OLD.station AND sn = OLD.sn;
    DELETE FROM point_figures WHERE station = OLD.station AND sn = OLD.sn;
  ELSE
    UPDATE report_rows SET station = NEW.station, sn = NEW.sn WHERE station = OLD.station AND sn = OLD.sn;
    UPDATE point_figures SET station = NEW.station, sn = NEW.sn WHERE station = OLD.station AND sn = OLD.sn;
  END IF;
  RETURN NULL;
END $$;

DO $$
DECLARE
  t text;
BEGIN
  FOREACH t IN ARRAY ARRAY['report_rows', 'point_figures'] LOOP
    EXECUTE format('CREATE TRIGGER %I AFTER INSERT ON %I REFERENCING NEW TABLE AS new_rows FOR EACH STATEMENT '
                   'EXECUTE FUNCTION refuse_rows_without_unit()', t || '_unit_insert', t);
    EXECUTE format('CREATE TRIGGER %I AFTER UPDATE ON %I REFERENCING NEW TABLE AS new_rows FOR EACH STATEMENT '
                   'EXECUTE FUNCTION refuse_rows_without_unit()', t || '_unit_update', t);
  END LOOP;
END $$;
CREATE TRIGGER units_follow_delete AFTER DELETE ON units FOR EACH ROW EXECUTE FUNCTION follow_unit();
CREATE TRIGGER units_follow_update AFTER UPDATE OF station, sn ON units FOR EACH ROW
  WHEN (OLD.station IS DISTINCT FROM NEW.station OR OLD.sn IS DISTINCT FROM NEW.sn)
  EXECUTE FUNCTION follow_unit();

-- An event's test points as its report sent them: the rows as left and as found (each
-- [Step, SV, DV, OV, SC, DC, OC]; found_rows NULL when not measured as found) and the
-- figures ([table, step, U, TUR, zone, guard], V and C as left, FV and FC as found). One row
-- an event with points. (Up to 8 kB a row stays uncompressed: a push does not spend its time
-- compressing each event's points, some 3 kB for 40.)
CREATE TABLE event_point_lists (
  event_id   bigint PRIMARY KEY REFERENCES calibration_events,
  station    text NOT NULL,
  rows       jsonb NOT NULL,
  found_rows jsonb,
  figures    jsonb
) WITH (toast_tuple_target = 8160);

-- A unit's first event ever, on any station (by its time, then the order applied), so that
-- first-pass yield reads a period's first events instead of looking behind each event.
CREATE TABLE unit_first_events (
  sn_key       text PRIMARY KEY,
  event_id     bigint NOT NULL,
  at           timestamptz NOT NULL,
  test_date    date,
  station      text NOT NULL,
  supply_model text,
  passed       boolean NOT NULL,
  migrated     boolean NOT NULL
);
CREATE INDEX unit_first_events_date ON unit_first_events (test_date);

-- Per supply model, test date, station and test point (as found or as left, and its step;
-- stepless: a point saved without one) the sums of its points' numbers, voltage (v_) and
-- current (c_): the counts and sums of Setting, Display and the guarded zone; of Output −
-- Display (dev) and Display − Setting (off) the count, sum, sum of squared differences from
-- their mean (m2), least and greatest. A station's rows are written by its batches alone:
-- two stations never wait on each other here.
CREATE TABLE point_sums (
  supply_model text NOT NULL,
  test_date    date NOT NULL,
  station      text NOT NULL,
  as_found     boolean NOT NULL,
  stepless     boolean NOT NULL,
  step         text NOT NULL,
  v_set_n  bigint NOT NULL, v_set  double precision NOT NULL,
  v_disp_n bigint NOT NULL, v_disp double precision NOT NULL,
  v_zone_n bigint NOT NULL, v_zone double precision NOT NULL,
  v_dev_n  bigint NOT NULL, v_dev  double precision NOT NULL, v_dev_m2 double precision NOT NULL,
  v_dev_low double precision, v_dev_high double precision,
  v_off_n  bigint NOT NULL, v_off  double precision NOT NULL, v_off_m2 double precision NOT NULL,
  v_off_low double precision, v_off_high double precision,
  c_set_n  bigint NOT NULL, c_set  double precision NOT NULL,
  c_disp_n bigint NOT NULL, c_disp double precision NOT NULL,
  c_zone_n bigint NOT NULL, c_zone double precision NOT NULL,
  c_dev_n  bigint NOT NULL, c_dev  double precision NOT NULL, c_dev_m2 double precision NOT NULL,
  c_dev_low double precision, c_dev_high double precision,
  c_off_n  bigint NOT NULL, c_off  double precision NOT NULL, c_off_m2 double precision NOT NULL,
  c_off_low double precision, c_off_high double precision,
  PRIMARY KEY (supply_model, test_date, station, as_found, stepless, step)
);

-- {N, sum, sum of squared differences from the mean} of a set of numbers (NULLs left out),
-- as the built-in statistics keep them: one step a number for the three.
CREATE AGGREGATE point_moments(double precision) (
  SFUNC = float8_accum, STYPE = double precision[], INITCOND = '{0,0,0}', PARALLEL = SAFE);

-- The points of a set of events' tables, a row a point, with its numbers (Setting, Display,
-- Output of voltage and current) and the guarded zone of its figures. k: the event's place in
-- the arrays. A number is read by a plain cast where every text is a plain number, empty or
-- an overload; a text with an n or an x (what the cast reads as NaN, Infinity or hexadecimal,
-- as_number does not) or p_exact has them all read by as_number (a match a text cost more
-- than the rest of an event). A text the cast cannot read fails it: the caller reads the set
-- again with p_exact. (PL/pgSQL: a SQL function given its arrays by subqueries was planned
-- again at every call.)
CREATE FUNCTION batch_points(p_rows jsonb[], p_found_rows jsonb[], p_figures jsonb[], p_exact boolean)
  RETURNS TABLE (k bigint, as_found boolean, step text, overload_v boolean, overload_c boolean,
                 sv double precision, dv double precision, ov double precision, sc double precision,
                 dc double precision, oc double precision, zv double precision, zc double precision)
  LANGUAGE plpgsql IMMUTABLE PARALLEL SAFE SET plan_cache_mode = force_generic_plan AS $$
BEGIN
  RETURN QUERY
  WITH tables AS MATERIALIZED (
    -- Each table's and step's first guarded zone, by "<table> <step>".
    SELECT t.k, t.rows_, t.found_rows,
           CASE WHEN jsonb_typeof(t.figures) = 'array' THEN
             (SELECT jsonb_object_agg((g.f->>0) || ' ' || (g.f->>1), as_number(g.f->>4) ORDER BY g.o DESC)
                FROM jsonb_array_elements(t.figures) WITH ORDINALITY AS g(f, o)
               WHERE g.f->>0 IN ('V', 'C', 'FV', 'FC') AND g.f->>1 IS NOT NULL) END AS zones
      FROM unnest(p_rows, p_found_rows, p_figures) WITH ORDINALITY AS t(rows_, found_rows, figures, k)),
  texts AS MATERIALIZED (
    SELECT e.k, e.zones, s.as_found, x.r->>0 AS step, x.r->>1 AS sv, x.r->>2 AS dv, x.r->>3 AS ov, x.r->>4 AS sc,
           x.r->>5 AS dc, x.r->>6 AS oc
      FROM tables e
     CROSS JOIN LATERAL (VALUES (false, e.rows_), (true, e.found_rows)) AS s(as_found, rows_)
     CROSS JOIN LATERAL jsonb_array_elements(CASE WHEN jsonb_typeof(s.rows_) = 'array' THEN s.rows_ END) AS x(r)),
  reading AS MATERIALIZED (
    SELECT p_exact OR strpos(a.t, 'n') + strpos(a.t, 'N') + strpos(a.t, 'x') + strpos(a.t, 'X') > 0 AS exact
      FROM (SELECT string_agg(concat(p.sv, p.dv, p.ov, p.sc, p.dc, p.oc), '') AS t FROM texts p) a)
  SELECT p.k, p.as_found, p.step, p.ov = 'OVLD', p.oc = 'OVLD',
         CASE WHEN q.exact THEN as_number(p.sv) ELSE nullif(nullif(p.sv, ''), 'OVLD')::float8 END,
         CASE WHEN q.exact THEN as_number(p.dv) ELSE nullif(nullif(p.dv, ''), 'OVLD')::float8 END,
         CASE WHEN q.exact THEN as_number(p.ov) ELSE nullif(nullif(p.ov, ''), 'OVLD')::float8 END,
         CASE WHEN q.exact THEN as_number(p.sc) ELSE nullif(nullif(p.sc, ''), 'OVLD')::float8 END,
         CASE WHEN q.exact THEN as_number(p.dc) ELSE nullif(nullif(p.dc, ''), 'OVLD')::float8 END,
         CASE WHEN q.exact THEN as_number(p.oc) ELSE nullif(nullif(p.oc, ''), 'OVLD')::float8 END,
         (p.zones->>(CASE WHEN p.as_found THEN 'FV ' ELSE 'V ' END || p.step))::float8,
         (p.zones->>(CASE WHEN p.as_found THEN 'FC ' ELSE 'C ' END || p.step))::float8
    FROM texts p, reading q;
END $$;

-- Both kept tables made again from the events and their points: by this upgrade, and by an
-- owner who added events another way than add_calibration_events (a bulk load). A month of
-- events' points a statement (whole days: no two months' sums meet), the points summed as
-- add_calibration_events sums a batch's.
CREATE FUNCTION remake_event_sums() RETURNS void LANGUAGE plpgsql
  SET search_path = pg_catalog, public, pg_temp SET jit = off AS $$
DECLARE
  month date;
  exact boolean;
BEGIN
  TRUNCATE unit_first_events, point_sums;
  INSERT INTO unit_first_events (sn_key, event_id, at, test_date, station, supply_model, passed, migrated)
    SELECT DISTINCT ON (e.sn_key) e.sn_key, e.id, e.at, e.test_date, e.station, e.supply_model, e.passed, e.migrated
      FROM calibration_events e
     ORDER BY e.sn_key, e.at, e.id;
  FOR month IN SELECT generate_series(date_trunc('month', min(e.test_date)), max(e.test_date), interval '1 month')::date
                 FROM calibration_events e LOOP
    exact := false;
    LOOP
      BEGIN
        WITH chunk AS MATERIALIZED (
          SELECT row_number() OVER (ORDER BY l.event_id) AS k, e.supply_model, e.test_date, e.station, l.rows,
                 l.found_rows, l.figures
            FROM calibration_events e JOIN event_point_lists l ON l.event_id = e.id
           WHERE e.test_date >= month AND e.test_date < month + interval '1 month' AND e.supply_model IS NOT NULL)
        INSERT INTO point_sums
          SELECT c.supply_model, c.test_date, c.station, p.as_found, p.step IS NULL, coalesce(p.step, ''),
                 (point_moments(p.sv))[1]::bigint, (point_moments(p.sv))[2],
                 (point_moments(p.dv))[1]::bigint, (point_moments(p.dv))[2],
                 (point_moments(p.zv))[1]::bigint, (point_moments(p.zv))[2],
                 (point_moments(p.ov - p.dv))[1]::bigint, (point_moments(p.ov - p.dv))[2],
                 (point_moments(p.ov - p.dv))[3], min(p.ov - p.dv), max(p.ov - p.dv),
                 (point_moments(p.dv - p.sv))[1]::bigint, (point_moments(p.dv - p.sv))[2],
                 (point_moments(p.dv - p.sv))[3], min(p.dv - p.sv), max(p.dv - p.sv),
                 (point_moments(p.sc))[1]::bigint, (point_moments(p.sc))[2],
                 (point_moments(p.dc))[1]::bigint, (point_moments(p.dc))[2],
                 (point_moments(p.zc))[1]::bigint, (point_moments(p.zc))[2],
                 (point_moments(p.oc - p.dc))[1]::bigint, (point_moments(p.oc - p.dc))[2],
                 (point_moments(p.oc - p.dc))[3], min(p.oc - p.dc), max(p.oc - p.dc),
                 (point_moments(p.dc - p.sc))[1]::bigint, (point_moments(p.dc - p.sc))[2],
                 (point_moments(p.dc - p.sc))[3], min(p.dc - p.sc), max(p.dc - p.sc)
            FROM batch_points(ARRAY(SELECT c.rows FROM chunk c ORDER BY c.k),
                              ARRAY(SELECT c.found_rows FROM chunk c ORDER BY c.k),
                              ARRAY(SELECT c.figures FROM chunk c ORDER BY c.k), exact) p
            JOIN chunk c ON c.k = p.k
           GROUP BY 1, 2, 3, 4, 5, 6;
        EXIT;
      EXCEPTION WHEN invalid_text_representation OR numeric_value_out_of_range THEN
        IF exact THEN
          RAISE;
        END IF;
        exact := true;
      END;
    END LOOP;
  END LOOP;
END $$;
REVOKE EXECUTE ON FUNCTION remake_event_sums() FROM PUBLIC;

-- Version 7's points, moved.
INSERT INTO event_point_lists (event_id, station, rows, found_rows, figures)
  SELECT e.id, e.station,
         coalesce((SELECT jsonb_agg(jsonb_build_array(p.step, p.sv, p.dv, p.ov, p.sc, p.dc, p.oc) ORDER BY p.ord)
                     FROM event_points p WHERE p.event_id = e.id AND NOT p.as_found), '[]'),
         (SELECT jsonb_agg(jsonb_build_array(p.step, p.sv, p.dv, p.ov, p.sc, p.dc, p.oc) ORDER BY p.ord)
            FROM event_points p WHERE p.event_id = e.id AND p.as_found),
         -- Each point's figures as a figure of its table and step (one a table and step, as
         -- they were matched).
         (SELECT jsonb_agg(jsonb_build_array(f.tbl, f.step, f.u::text, f.tur::text, f.zone::text, f.guard)
                           ORDER BY f.ord, f.tbl)
            FROM (SELECT DISTINCT ON (v.tbl, p.step) v.tbl, p.step, p.ord, v.u, v.tur, v.zone, v.guard
                    FROM event_points p
                   CROSS JOIN LATERAL (VALUES (CASE WHEN p.as_found THEN 'FV' ELSE 'V' END, p.u_v, p.tur_v, p.zone_v,
                                               p.guard_v),
                                              (CASE WHEN p.as_found THEN 'FC' ELSE 'C' END, p.u_c, p.tur_c, p.zone_c,
                                               p.guard_c)) AS v(tbl, u, tur, zone, guard)
                   WHERE p.event_id = e.id AND p.step IS NOT NULL
                     AND (v.u IS NOT NULL OR v.tur IS NOT NULL OR v.zone IS NOT NULL OR v.guard IS NOT NULL)
                   ORDER BY v.tbl, p.step, p.as_found, p.ord) f)
    FROM calibration_events e
   WHERE EXISTS (SELECT 1 FROM event_points p WHERE p.event_id = e.id);
DROP TABLE event_points;

-- The points a row each, as version 7 kept them (ord: the point's place in its table; its
-- figures: the first of its table and step).
CREATE VIEW event_points AS
  SELECT l.event_id, l.station, t.as_found, x.ord::integer AS ord, x.r->>0 AS step, x.r->>1 AS sv, x.r->>2 AS dv,
         x.r->>3 AS ov, x.r->>4 AS sc, x.r->>5 AS dc, x.r->>6 AS oc, as_number(x.r->>1) AS setting_v,
         as_number(x.r->>2) AS display_v, as_number(x.r->>3) AS output_v, as_number(x.r->>4) AS setting_c,
         as_number(x.r->>5) AS display_c, as_number(x.r->>6) AS output_c, as_number(fv.f->>2) AS u_v,
         as_number(fv.f->>3) AS tur_v, as_number(fv.f->>4) AS zone_v, nullif(fv.f->>5, '') AS guard_v,
         as_number(fc.f->>2) AS u_c, as_number(fc.f->>3) AS tur_c, as_number(fc.f->>4) AS zone_c,
         nullif(fc.f->>5, '') AS guard_c
    FROM event_point_lists l
   CROSS JOIN LATERAL (VALUES (false, l.rows), (true, l.found_rows)) AS t(as_found, rows_)
   CROSS JOIN LATERAL jsonb_array_elements(t.rows_) WITH ORDINALITY AS x(r, ord)
    LEFT JOIN LATERAL (SELECT g.f FROM jsonb_array_elements(l.figures) WITH ORDINALITY AS g(f, o)
                        WHERE g.f->>0 = CASE WHEN t.as_found THEN 'FV' ELSE 'V' END AND g.f->>1 = x.r->>0
                        ORDER BY g.o LIMIT 1) fv ON true
    LEFT JOIN LATERAL (SELECT g.f FROM jsonb_array_elements(l.figures) WITH ORDINALITY AS g(f, o)
                        WHERE g.f->>0 = CASE WHEN t.as_found THEN 'FC' ELSE 'C' END AND g.f->>1 = x.r->>0
                        ORDER BY g.o LIMIT 1) fc ON true;

-- Kept as they were made, as the events (the view's rows are the lists').
CREATE TRIGGER event_point_lists_kept BEFORE UPDATE OR DELETE OR TRUNCATE ON event_point_lists
  FOR EACH STATEMENT EXECUTE FUNCTION refuse_event_change();
CREATE TRIGGER event_point_lists_station_insert AFTER INSERT ON event_point_lists
  REFERENCING NEW TABLE AS new_rows FOR EACH STATEMENT EXECUTE FUNCTION refuse_other_station_rows();
CREATE TRIGGER event_points_kept INSTEAD OF UPDATE OR DELETE ON event_points
  FOR EACH ROW EXECUTE FUNCTION refuse_event_change();

SELECT remake_event_sums();

-- The point distributions read the sums.
DROP INDEX calibration_events_model;

-- As version 7 adds the events of report saves, in one statement, now also their units'
-- first events and their points' sums. It runs with its owner's rights: a station adds
-- events only through it (for its own station name, as the tables' triggers check), so the
-- kept tables always hold what its events hold. The points are read once (batch_points).
-- p_saves: the report saves as apply_entries reads them, with their entry ids and digests, in
-- the order their events are to be numbered. (Version 7's took them wrapped in an object
-- each, which copied every save once more.)
DROP FUNCTION add_calibration_events(jsonb[]);
CREATE FUNCTION add_calibration_events(p_station text, p_file_id text, p_entry_ids bigint[], p_digests text[],
                                       p_saves jsonb[]) RETURNS void LANGUAGE plpgsql
  SECURITY DEFINER SET search_path = pg_catalog, public, pg_temp SET plan_cache_mode = force_generic_plan AS $$
DECLARE
  exact boolean := false;
BEGIN
  LOOP
    BEGIN
      WITH items AS MATERIALIZED (
        SELECT t.k, nextval('calibration_events_id_seq') AS id, p_station AS station, p_file_id AS file_id,
               t.entry_id, t.digest, false AS migrated, t.e, t.e->'unit' AS u, x.r, x.f,
               supply_model_of(t.e->'unit'->>'MaxV') AS model,
               coalesce(as_date(t.e->'unit'->>'DateQA'), as_date(t.e->'unit'->>'DateP31')) AS day,
               coalesce(x.r->>'DecisionRule' = 'guarded', false) AS guarded,
               CASE WHEN jsonb_typeof(t.e->'rows') = 'array' THEN t.e->'rows' ELSE '[]' END AS left_rows,
               CASE WHEN jsonb_typeof(x.f->'rows') = 'array' AND x.f->'rows' <> '[]' THEN x.f->'rows' END AS found_rows,
               CASE WHEN jsonb_typeof(t.e->'figures') = 'array' AND t.e->'figures' <> '[]' THEN t.e->'figures' END
                 AS figures
          FROM unnest(p_entry_ids, p_digests, p_saves) WITH ORDINALITY AS t(entry_id, digest, e, k)
         CROSS JOIN LATERAL (SELECT
               CASE WHEN jsonb_typeof(t.e->'references') = 'object' THEN t.e->'references' ELSE '{}' END,
               CASE WHEN jsonb_typeof(t.e->'as_found') = 'object' AND t.e->'as_found' <> '{}' THEN t.e->'as_found' END)
               AS x(r, f)),
      points AS MATERIALIZED (
        SELECT it.id, it.model, it.day, it.station, it.guarded, p.*
          FROM batch_points(ARRAY(SELECT it.left_rows FROM items it ORDER BY it.k),
                            ARRAY(SELECT it.found_rows FROM items it ORDER BY it.k),
                            ARRAY(SELECT it.figures FROM items it ORDER BY it.k), exact) p
          JOIN items it ON it.k = p.k),
      -- How near each point as left came to its limit, as point_margin() judges it.
      margins AS (
        SELECT p.id,
               least(min(CASE WHEN p.overload_v THEN -1
                              WHEN b.v > 0 AND p.ov IS NOT NULL
                              THEN (CASE WHEN p.guarded THEN coalesce(p.zv, 0) ELSE b.v END - abs(p.ov - p.dv)) / b.v END),
                     min(CASE WHEN p.overload_c THEN -1
                              WHEN b.c > 0 AND p.oc IS NOT NULL
                              THEN (CASE WHEN p.guarded THEN coalesce(p.zc, 0) ELSE b.c END - abs(p.oc - p.dc)) / b.c END))
                 AS margin
          FROM points p
         CROSS JOIN LATERAL (SELECT accuracy_band(true, p.dv), accuracy_band(false, p.dc)) AS b(v, c)
         WHERE NOT p.as_found
         GROUP BY p.id),
      events AS (
        INSERT INTO calibration_events (id, station, sn, sn_key, saved_at, at, digest, file_id, entry_id, test_date,
                                        pass, passed, as_found_pass, test_by_p31, test_by_qa, client_model,
                                        supply_model, max_v, max_c, c_time_d, c_time_v, c_time_c, t_time, meter_maker,
                                        meter_model, meter_serial, meter_firmware, meter_cal_due, meter_certificate,
                                        shunt_id, shunt_ohms, shunt_cal_due, shunt_certificate, decision_rule,
                                        budget_version, report_number, min_margin, migrated)
        SELECT it.id, it.station, it.u->>'SN', upper(it.u->>'SN'), (it.e->>'saved_at')::timestamptz,
               coalesce((it.e->>'saved_at')::timestamptz, it.day::timestamptz, now()), it.digest, it.file_id,
               it.entry_id, it.day, it.u->>'Pass', passed_of(it.u->>'Pass'),
               CASE WHEN it.f IS NULL OR (it.f->>'VoltagePass' IS NULL AND it.f->>'CurrentPass' IS NULL) THEN NULL
                    ELSE coalesce(as_number(it.f->>'VoltagePass') <> 0, true)
                         AND coalesce(as_number(it.f->>'CurrentPass') <> 0, true) END,
               it.u->>'TestByP31', it.u->>'TestByQA', it.u->>'ModelClt', it.model, it.u->>'MaxV', it.u->>'MaxC',
               as_number(it.u->>'CTimeD'), as_number(it.u->>'CTimeV'), as_number(it.u->>'CTimeC'),
               as_integer(it.u->>'TTime'), it.r->>'MeterMaker', it.r->>'MeterModel', nullif(it.r->>'MeterSerial', ''),
               it.r->>'MeterFirmware', as_date(it.r->>'MeterCalDue'), it.r->>'MeterCertificate',
               nullif(it.r->>'ShuntId', ''), as_number(it.r->>'ShuntOhms'), as_date(it.r->>'ShuntCalDue'),
               it.r->>'ShuntCertificate', it.r->>'DecisionRule', as_integer(it.r->>'BudgetVersion'),
               it.r->>'ReportNumber', m.margin, it.migrated
          FROM items it LEFT JOIN margins m ON m.id = it.id
         ORDER BY it.k
        ON CONFLICT DO NOTHING
        RETURNING id, station, sn_key, at, test_date, supply_model, passed, migrated),
      lists AS (
        INSERT INTO event_point_lists (event_id, station, rows, found_rows, figures)
          SELECT it.id, it.station, it.left_rows, it.found_rows, it.figures
            FROM items it
           WHERE (it.left_rows <> '[]' OR it.found_rows IS NOT NULL) AND it.id IN (SELECT ev.id FROM events ev)),
      -- A unit's row is replaced only by an earlier event; in key order, the order any two
      -- batches lock rows in.
      firsts AS (
        INSERT INTO unit_first_events AS f (sn_key, event_id, at, test_date, station, supply_model, passed, migrated)
          SELECT DISTINCT ON (ev.sn_key) ev.sn_key, ev.id, ev.at, ev.test_date, ev.station, ev.supply_model, ev.passed,
                 ev.migrated
            FROM events ev
           ORDER BY ev.sn_key, ev.at, ev.id
        ON CONFLICT (sn_key) DO UPDATE SET event_id = EXCLUDED.event_id, at = EXCLUDED.at,
          test_date = EXCLUDED.test_date, station = EXCLUDED.station, supply_model = EXCLUDED.supply_model,
          passed = EXCLUDED.passed, migrated = EXCLUDED.migrated
          WHERE (EXCLUDED.at, EXCLUDED.event_id) < (f.at, f.event_id)),
      -- The added events' points summed (hashed: sorting a batch's points by their text keys
      -- cost more than the rest of the sums) as remake_event_sums() sums them,
      added AS MATERIALIZED (
        SELECT p.model, p.day, p.station, p.as_found, p.step IS NULL, coalesce(p.step, ''),
               (point_moments(p.sv))[1]::bigint, (point_moments(p.sv))[2],
               (point_moments(p.dv))[1]::bigint, (point_moments(p.dv))[2],
               (point_moments(p.zv))[1]::bigint, (point_moments(p.zv))[2],
               (point_moments(p.ov - p.dv))[1]::bigint, (point_moments(p.ov - p.dv))[2],
               (point_moments(p.ov - p.dv))[3], min(p.ov - p.dv), max(p.ov - p.dv),
               (point_moments(p.dv - p.sv))[1]::bigint, (point_moments(p.dv - p.sv))[2],
               (point_moments(p.dv - p.sv))[3], min(p.dv - p.sv), max(p.dv - p.sv),
               (point_moments(p.sc))[1]::bigint, (point_moments(p.sc))[2],
               (point_moments(p.dc))[1]::bigint, (point_moments(p.dc))[2],
               (point_moments(p.zc))[1]::bigint, (point_moments(p.zc))[2],
               (point_moments(p.oc - p.dc))[1]::bigint, (point_moments(p.oc - p.dc))[2],
               (point_moments(p.oc - p.dc))[3], min(p.oc - p.dc), max(p.oc - p.dc),
               (point_moments(p.dc - p.sc))[1]::bigint, (point_moments(p.dc - p.sc))[2],
               (point_moments(p.dc - p.sc))[3], min(p.dc - p.sc), max(p.dc - p.sc)
          FROM points p
         WHERE p.model IS NOT NULL AND p.day IS NOT NULL AND p.id IN (SELECT ev.id FROM events ev)
         GROUP BY 1, 2, 3, 4, 5, 6)
      -- and merged into the kept ones (m2 by the parallel form of Welford's update), in key
      -- order.
      INSERT INTO point_sums AS s
        SELECT * FROM added ORDER BY 1, 2, 3, 4, 5, 6
      ON CONFLICT (supply_model, test_date, station, as_found, stepless, step) DO UPDATE SET
        v_set_n = s.v_set_n + EXCLUDED.v_set_n, v_set = s.v_set + EXCLUDED.v_set,
        v_disp_n = s.v_disp_n + EXCLUDED.v_disp_n, v_disp = s.v_disp + EXCLUDED.v_disp,
        v_zone_n = s.v_zone_n + EXCLUDED.v_zone_n, v_zone = s.v_zone + EXCLUDED.v_zone,
        v_dev_n = s.v_dev_n + EXCLUDED.v_dev_n, v_dev = s.v_dev + EXCLUDED.v_dev,
        v_dev_m2 = merged_m2(s.v_dev_n, s.v_dev, s.v_dev_m2, EXCLUDED.v_dev_n, EXCLUDED.v_dev, EXCLUDED.v_dev_m2),
        v_dev_low = least(s.v_dev_low, EXCLUDED.v_dev_low), v_dev_high = greatest(s.v_dev_high, EXCLUDED.v_dev_high),
        v_off_n = s.v_off_n + EXCLUDED.v_off_n, v_off = s.v_off + EXCLUDED.v_off,
        v_off_m2 = merged_m2(s.v_off_n, s.v_off, s.v_off_m2, EXCLUDED.v_off_n, EXCLUDED.v_off, EXCLUDED.v_off_m2),
        v_off_low = least(s.v_off_low, EXCLUDED.v_off_low), v_off_high = greatest(s.v_off_high, EXCLUDED.v_off_high),
        c_set_n = s.c_set_n + EXCLUDED.c_set_n, c_set = s.c_set + EXCLUDED.c_set,
        c_disp_n = s.c_disp_n + EXCLUDED.c_disp_n, c_disp = s.c_disp + EXCLUDED.c_disp,
        c_zone_n = s.c_zone_n + EXCLUDED.c_zone_n, c_zone = s.c_zone + EXCLUDED.c_zone,
        c_dev_n = s.c_dev_n + EXCLUDED.c_dev_n, c_dev = s.c_dev + EXCLUDED.c_dev,
        c_dev_m2 = merged_m2(s.c_dev_n, s.c_dev, s.c_dev_m2, EXCLUDED.c_dev_n, EXCLUDED.c_dev, EXCLUDED.c_dev_m2),
        c_dev_low = least(s.c_dev_low, EXCLUDED.c_dev_low), c_dev_high = greatest(s.c_dev_high, EXCLUDED.c_dev_high),
        c_off_n = s.c_off_n + EXCLUDED.c_off_n, c_off = s.c_off + EXCLUDED.c_off,
        c_off_m2 = merged_m2(s.c_off_n, s.c_off, s.c_off_m2, EXCLUDED.c_off_n, EXCLUDED.c_off, EXCLUDED.c_off_m2),
        c_off_low = least(s.c_off_low, EXCLUDED.c_off_low), c_off_high = greatest(s.c_off_high, EXCLUDED.c_off_high);
      RETURN;
    EXCEPTION WHEN invalid_text_representation OR numeric_value_out_of_range THEN
      -- A text the cast could not read: the batch again, every text by as_number.
      IF exact THEN
        RAISE;
      END IF;
      exact := true;
    END;
  END LOOP;
END $$;

-- Two parts' sum of squared differences from their mean as one part's: each part's own and
-- the difference of their means, weighted by their counts.
CREATE FUNCTION merged_m2(n1 bigint, sum1 double precision, m2_1 double precision, n2 bigint,
                          sum2 double precision, m2_2 double precision) RETURNS double precision
  LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT m2_1 + m2_2 + CASE WHEN n1 > 0 AND n2 > 0
                            THEN (sum1 / n1 - sum2 / n2) ^ 2 * n1 * n2 / (n1 + n2) ELSE 0 END
$$;

-- As version 7 applies a batch, in less of the server's time: the batch is read as jsonb
-- once (each look-up in a json value read all of it again), a unit new to the server has
-- nothing of it removed, what a report replaces goes in one statement, no statement inserts
-- nothing, and the events' saves are handed over as they are. Its answers are version 7's.
CREATE OR REPLACE FUNCTION apply_entries(p_file_id text, p_station text, p_successor_of text, p_batch json)
  RETURNS TABLE (r_entry bigint, r_outcome text, r_state text, r_message text)
  LANGUAGE plpgsql SET search_path = pg_catalog, public, pg_temp AS $$
DECLARE
  items_ jsonb[];
  texts_ json[];
  k integer;
  i jsonb;
  e jsonb;
  u jsonb;
  kind_ text;
  sn_ text;
  digest_ text;
  applied_digest text;
  held_by text;
  n bigint;
  already boolean;
  fresh boolean;
  name_held boolean := false;
  event_ids bigint[] := '{}';
  event_digests text[] := '{}';
  event_saves jsonb[] := '{}';
BEGIN
  -- The batch read as jsonb at once; one with an entry jsonb cannot hold (json takes more) is
  -- read an entry at a time, each entry refused alone if need be.
  BEGIN
    items_ := ARRAY(SELECT t.value FROM jsonb_array_elements(p_batch::jsonb) WITH ORDINALITY AS t(value, ord)
                     ORDER BY t.ord);
  EXCEPTION WHEN OTHERS THEN
    texts_ := ARRAY(SELECT t.value FROM json_array_elements(p_batch) WITH ORDINALITY AS t(value, ord) ORDER BY t.ord);
  END;
  FOR k IN 1 .. coalesce(cardinality(items_), cardinality(texts_), 0) LOOP
    i := items_[k];
    r_entry := CASE WHEN i IS NOT NULL THEN i->>'id' ELSE texts_[k]->>'id' END::bigint;
    r_state := NULL;
    r_message := NULL;
    BEGIN
      i := coalesce(i, texts_[k]::jsonb);
      digest_ := i->>'digest';
      e := i->'entry';
      kind_ := e->>'kind';
      IF kind_ IS NULL OR kind_ NOT IN ('unit', 'report', 'eeprom') THEN
        r_outcome := 'refused';
        r_message := format('outbox entry %s is not one this station writes (unreadable, or of an unknown kind)',
                            r_entry);
        RETURN NEXT;
        CONTINUE;
      END IF;
      INSERT INTO applied_entries (file_id, entry_id, station, digest)
        VALUES (p_file_id, r_entry, p_station, digest_) ON CONFLICT DO NOTHING;
      GET DIAGNOSTICS n = ROW_COUNT;
      already := n = 0;
      IF already THEN
        -- A retry has the same contents; another entry under the same id was never applied.
        SELECT a.digest INTO applied_digest FROM applied_entries a WHERE a.file_id = p_file_id AND a.entry_id = r_entry;
        IF applied_digest IS NOT NULL AND applied_digest <> digest_ THEN
          r_outcome := 'reused';
          r_message := format('entry %s of records file %s was applied before with other contents: the file''s id is '
                              'reused (a restored or copied records file)', r_entry, p_file_id);
          RETURN NEXT;
          RETURN;
        END IF;
      END IF;
      -- Once a batch: an applied entry held the name for the rest of it.
      IF NOT name_held THEN
        IF p_successor_of <> '' THEN
          INSERT INTO file_successors (file_id, successor_of, station) VALUES (p_file_id, p_successor_of, p_station)
            ON CONFLICT DO NOTHING;
        END IF;
        -- The station name is this file's, or its predecessor's (the name moves along), or free
        -- (taken now). The parts of one statement see the table as it was.
        WITH taken AS (INSERT INTO station_names (station, file_id) VALUES (p_station, p_file_id)
                       ON CONFLICT (station) DO NOTHING),
             moved AS (UPDATE station_names SET file_id = p_file_id
                       WHERE station = p_station AND file_id = p_successor_of AND p_successor_of <> '')
        SELECT s.file_id INTO held_by FROM station_names s WHERE s.station = p_station;
        held_by := coalesce(held_by, p_file_id);
        IF held_by <> p_file_id AND held_by <> p_successor_of THEN
          r_outcome := 'failed';
          r_message := format('the station name "%s" is held by records file %s, and this station''s file is %s: two '
                              'stations may not share a StationName (give this one its own; an administrator '
                              'releases a name as the README tells)', p_station, held_by, p_file_id);
          RETURN NEXT;
          RETURN;
        END IF;
      END IF;
      IF NOT already AND kind_ <> 'eeprom' THEN
        u := e->'unit';
        sn_ := u->>'SN';
        -- A unit the server does not have yet has nothing its report replaces.
        INSERT INTO units (station, sn, model_clt, max_v, max_c, t_equipment, ambient_temp, test_by_p31,
                           test_by_qa, date_p31, date_qa, pass, c_time_d, c_time_v, c_time_c, t_time, saved_at,
                           file_id, entry_id)
          SELECT p_station, u->>'SN', u->>'ModelClt', u->>'MaxV', u->>'MaxC', u->>'TEquipment', u->>'AmbientTemp',
                 u->>'TestByP31', u->>'TestByQA', (u->>'DateP31')::date, (u->>'DateQA')::date, u->>'Pass',
                 (u->>'CTimeD')::float8, (u->>'CTimeV')::float8, (u->>'CTimeC')::float8,
                 round((u->>'TTime')::float8)::integer, (e->>'saved_at')::timestamptz, p_file_id, r_entry
        ON CONFLICT DO NOTHING;
        GET DIAGNOSTICS n = ROW_COUNT;
        fresh := n > 0;
        -- A save older than the row the server has changes nothing: by the save's time, or
        -- by date and save count where one has none.
        IF NOT fresh THEN
          INSERT INTO units (station, sn, model_clt, max_v, max_c, t_equipment, ambient_temp, test_by_p31,
                             test_by_qa, date_p31, date_qa, pass, c_time_d, c_time_v, c_time_c, t_time, saved_at,
                             file_id, entry_id)
            SELECT p_station, u->>'SN', u->>'ModelClt', u->>'MaxV', u->>'MaxC', u->>'TEquipment', u->>'AmbientTemp',
                   u->>'TestByP31', u->>'TestByQA', (u->>'DateP31')::date, (u->>'DateQA')::date, u->>'Pass',
                   (u->>'CTimeD')::float8, (u->>'CTimeV')::float8, (u->>'CTimeC')::float8,
                   round((u->>'TTime')::float8)::integer, (e->>'saved_at')::timestamptz, p_file_id, r_entry
          ON CONFLICT (station, (upper(sn))) DO UPDATE SET sn = EXCLUDED.sn, model_clt = EXCLUDED.model_clt,
            max_v = EXCLUDED.max_v, max_c = EXCLUDED.max_c, t_equipment = EXCLUDED.t_equipment,
            ambient_temp = EXCLUDED.ambient_temp, test_by_p31 = EXCLUDED.test_by_p31, test_by_qa = EXCLUDED.test_by_qa,
            date_p31 = EXCLUDED.date_p31, date_qa = EXCLUDED.date_qa, pass = EXCLUDED.pass,
            c_time_d = EXCLUDED.c_time_d, c_time_v = EXCLUDED.c_time_v, c_time_c = EXCLUDED.c_time_c,
            t_time = EXCLUDED.t_time, saved_at = coalesce(EXCLUDED.saved_at, units.saved_at),
            file_id = EXCLUDED.file_id, entry_id = EXCLUDED.entry_id
          -- A save of the file that wrote the row is newer by its entry; of another file (or a
          -- row from before this was kept) by the save's time, or by date and save count.
          WHERE CASE WHEN units.file_id = EXCLUDED.file_id AND units.entry_id IS NOT NULL
                     THEN EXCLUDED.entry_id > units.entry_id
                     ELSE EXCLUDED.saved_at >= units.saved_at OR ((EXCLUDED.saved_at IS NULL OR units.saved_at IS NULL) AND
                       (coalesce(EXCLUDED.date_qa, EXCLUDED.date_p31, '-infinity'), coalesce(EXCLUDED.t_time, 0)) >=
                       (coalesce(units.date_qa, units.date_p31, '-infinity'), coalesce(units.t_time, 0))) END;
          GET DIAGNOSTICS n = ROW_COUNT;
        END IF;
        IF kind_ = 'report' AND n > 0 THEN
          -- What the report replaces, in one statement: a report saved without references,
          -- results as found or figures leaves none behind.
          IF NOT fresh THEN
            WITH r AS (DELETE FROM unit_references WHERE station = p_station AND sn = sn_),
                 a AS (DELETE FROM as_found WHERE station = p_station AND sn = sn_),
                 f AS (DELETE FROM point_figures WHERE station = p_station AND sn = sn_)
            DELETE FROM report_rows WHERE station = p_station AND sn = sn_;
          END IF;
          INSERT INTO report_rows (station, sn, ord, step, sv, dv, ov, sc, dc, oc)
            SELECT p_station, sn_, t.ord, t.r->>0, t.r->>1, t.r->>2, t.r->>3, t.r->>4, t.r->>5, t.r->>6
            FROM jsonb_array_elements(coalesce(e->'rows', '[]')) WITH ORDINALITY AS t(r, ord);
          IF jsonb_typeof(e->'as_found') = 'object' AND e->>'as_found' <> '{}' THEN
            INSERT INTO as_found (station, sn, voltage_pass, current_pass, voltage_note, current_note)
              VALUES (p_station, sn_, (e->'as_found'->>'VoltagePass')::float8 <> 0,
                      (e->'as_found'->>'CurrentPass')::float8 <> 0, e->'as_found'->>'VoltageNote',
                      e->'as_found'->>'CurrentNote');
            INSERT INTO as_found_rows (station, sn, ord, step, sv, dv, ov, sc, dc, oc)
              SELECT p_station, sn_, t.ord, t.r->>0, t.r->>1, t.r->>2, t.r->>3, t.r->>4, t.r->>5, t.r->>6
              FROM jsonb_array_elements(coalesce(e->'as_found'->'rows', '[]')) WITH ORDINALITY AS t(r, ord);
          END IF;
          IF jsonb_typeof(e->'references') = 'object' THEN
            INSERT INTO unit_references (station, sn, meter_maker, meter_model, meter_serial, meter_firmware,
                                         meter_cal_due, shunt_ohms, shunt_uncertainty, shunt_id, shunt_cal_due,
                                         decision_rule, meter_certificate, shunt_certificate, meter_uncertainty_v,
                                         meter_uncertainty_c, thermal_emf, shunt_drift, repeatability_v,
                                         repeatability_c, report_number, procedure, budget_version)
              SELECT p_station, sn_, r->>'MeterMaker', r->>'MeterModel', r->>'MeterSerial', r->>'MeterFirmware',
                     (r->>'MeterCalDue')::date, (r->>'ShuntOhms')::float8, (r->>'ShuntUncertainty')::float8,
                     r->>'ShuntId', (r->>'ShuntCalDue')::date, r->>'DecisionRule', r->>'MeterCertificate',
                     r->>'ShuntCertificate', (r->>'MeterUncertaintyV')::float8, (r->>'MeterUncertaintyC')::float8,
                     (r->>'ThermalEmf')::float8, (r->>'ShuntDrift')::float8, (r->>'RepeatabilityV')::float8,
                     (r->>'RepeatabilityC')::float8, r->>'ReportNumber', r->>'Procedure',
                     (r->>'BudgetVersion')::integer
              FROM (SELECT e->'references' AS r) j;
          END IF;
          -- Each point's U, TUR and zone as the report was judged with them (none from a
          -- station older than version 6).
          IF e->'figures' <> '[]' THEN
            INSERT INTO point_figures (station, sn, ord, point_table, step, u, tur, zone, guard)
              SELECT p_station, sn_, t.ord, t.f->>0, t.f->>1, (t.f->>2)::float8, (t.f->>3)::float8,
                     (t.f->>4)::float8, nullif(t.f->>5, '')
              FROM jsonb_array_elements(e->'figures') WITH ORDINALITY AS t(f, ord);
          END IF;
        END IF;
      ELSIF NOT already THEN
        INSERT INTO eeprom_backups (station, sn, taken, address, ed1, ed2, ed3, ed4, mark)
          SELECT p_station, e->>'sn', e->>'taken', round((t.r->>0)::float8)::integer, t.r->>1, t.r->>2, t.r->>3,
                 t.r->>4, nullif(e->>'mark', '')
          FROM jsonb_array_elements(coalesce(e->'rows', '[]')) AS t(r) ON CONFLICT DO NOTHING;
      END IF;
      -- Every report save is an event, also one older than the unit's row here: kept for
      -- the batch's one statement once its own work has all been done.
      IF NOT already AND kind_ = 'report' THEN
        event_ids := event_ids || r_entry;
        event_digests := event_digests || digest_;
        event_saves := event_saves || e;
      END IF;
      r_outcome := 'applied';
      name_held := true;
    EXCEPTION WHEN OTHERS THEN
      r_outcome := 'refused';
      r_state := SQLSTATE;
      r_message := SQLERRM;
    END;
    RETURN NEXT;
  END LOOP;
  IF cardinality(event_ids) > 0 THEN
    PERFORM add_calibration_events(p_station, p_file_id, event_ids, event_digests, event_saves);
  END IF;
END $$;

-- As version 7's: first pass from the units' first events.
CREATE OR REPLACE FUNCTION line_yield(p_from date, p_to date, p_by text DEFAULT 'day')
  RETURNS TABLE (period date, station text, supply_model text, first_units bigint, first_passed bigint,
                 final_units bigint, final_passed bigint)
  LANGUAGE sql STABLE AS $$
  WITH firsts AS (
    SELECT date_trunc(p_by, f.test_date)::date AS period, f.station, f.supply_model, count(*) AS units,
           count(*) FILTER (WHERE f.passed) AS passed
      FROM public.unit_first_events f
     WHERE f.test_date BETWEEN p_from AND p_to AND NOT f.migrated
     GROUP BY 1, 2, 3),
  lasts AS (
    SELECT date_trunc(p_by, l.test_date)::date AS period, l.station, l.supply_model, count(*) AS units,
           count(*) FILTER (WHERE l.passed) AS passed
      FROM (SELECT DISTINCT ON (e.sn_key) e.test_date, e.station, e.supply_model, e.passed
              FROM public.calibration_events e
             WHERE e.test_date BETWEEN p_from AND p_to
             ORDER BY e.sn_key, e.at DESC, e.id DESC) l
     GROUP BY 1, 2, 3)
  SELECT coalesce(f.period, l.period), coalesce(f.station, l.station), coalesce(f.supply_model, l.supply_model),
         coalesce(f.units, 0), coalesce(f.passed, 0), coalesce(l.units, 0), coalesce(l.passed, 0)
    FROM firsts f
    FULL JOIN lasts l ON l.period = f.period AND l.station = f.station
                     AND l.supply_model IS NOT DISTINCT FROM f.supply_model
   ORDER BY 1, 2, 3
$$;

-- As version 7's, from the points' sums: a point's mean and spread over the period merged
-- from its days' and stations' (the spread from each part's and the distance of its mean).
CREATE OR REPLACE FUNCTION point_distribution(p_supply_model text, p_from date, p_to date,
                                              p_v_lower double precision, p_v_upper double precision,
                                              p_c_lower double precision, p_c_upper double precision)
  RETURNS TABLE (as_found boolean, kind text, step text, setting double precision, display double precision,
                 n bigint, mean double precision, sd double precision, low double precision, high double precision,
                 band double precision, zone double precision, cpk double precision,
                 out_n bigint, out_mean double precision, out_sd double precision, out_low double precision,
                 out_high double precision, out_lower double precision, out_upper double precision,
                 out_cpk double precision)
  LANGUAGE sql STABLE PARALLEL SAFE AS $$
  WITH d AS (
    SELECT s.*,
           sum(s.v_dev) OVER w / nullif(sum(s.v_dev_n) OVER w, 0) AS v_dev_mean,
           sum(s.v_off) OVER w / nullif(sum(s.v_off_n) OVER w, 0) AS v_off_mean,
           sum(s.c_dev) OVER w / nullif(sum(s.c_dev_n) OVER w, 0) AS c_dev_mean,
           sum(s.c_off) OVER w / nullif(sum(s.c_off_n) OVER w, 0) AS c_off_mean
      FROM public.point_sums s
     WHERE s.supply_model = p_supply_model AND s.test_date BETWEEN p_from AND p_to
    WINDOW w AS (PARTITION BY s.as_found, s.stepless, s.step)),
  g AS (
    SELECT d.as_found, CASE WHEN d.stepless THEN NULL ELSE d.step END AS step,
           sum(d.v_set) / nullif(sum(d.v_set_n), 0) AS sv, sum(d.v_disp) / nullif(sum(d.v_disp_n), 0) AS dv,
           sum(d.v_zone) / nullif(sum(d.v_zone_n), 0) AS zv,
           sum(d.v_dev_n)::bigint AS n_v, min(d.v_dev_mean) AS m_v,
           CASE WHEN sum(d.v_dev_n) > 1 THEN sqrt(sum(d.v_dev_m2 + CASE WHEN d.v_dev_n > 0
                  THEN d.v_dev_n * (d.v_dev / d.v_dev_n - d.v_dev_mean) ^ 2 ELSE 0 END) / (sum(d.v_dev_n) - 1)) END AS sd_v,
           min(d.v_dev_low) AS lo_v, max(d.v_dev_high) AS hi_v,
           sum(d.v_off_n)::bigint AS on_v, min(d.v_off_mean) AS om_v,
           CASE WHEN sum(d.v_off_n) > 1 THEN sqrt(sum(d.v_off_m2 + CASE WHEN d.v_off_n > 0
                  THEN d.v_off_n * (d.v_off / d.v_off_n - d.v_off_mean) ^ 2 ELSE 0 END) / (sum(d.v_off_n) - 1)) END AS osd_v,
           min(d.v_off_low) AS olo_v, max(d.v_off_high) AS ohi_v,
           sum(d.c_set) / nullif(sum(d.c_set_n), 0) AS sc, sum(d.c_disp) / nullif(sum(d.c_disp_n), 0) AS dc,
           sum(d.c_zone) / nullif(sum(d.c_zone_n), 0) AS zc,
           sum(d.c_dev_n)::bigint AS n_c, min(d.c_dev_mean) AS m_c,
           CASE WHEN sum(d.c_dev_n) > 1 THEN sqrt(sum(d.c_dev_m2 + CASE WHEN d.c_dev_n > 0
                  THEN d.c_dev_n * (d.c_dev / d.c_dev_n - d.c_dev_mean) ^ 2 ELSE 0 END) / (sum(d.c_dev_n) - 1)) END AS sd_c,
           min(d.c_dev_low) AS lo_c, max(d.c_dev_high) AS hi_c,
           sum(d.c_off_n)::bigint AS on_c, min(d.c_off_mean) AS om_c,
           CASE WHEN sum(d.c_off_n) > 1 THEN sqrt(sum(d.c_off_m2 + CASE WHEN d.c_off_n > 0
                  THEN d.c_off_n * (d.c_off / d.c_off_n - d.c_off_mean) ^ 2 ELSE 0 END) / (sum(d.c_off_n) - 1)) END AS osd_c,
           min(d.c_off_low) AS olo_c, max(d.c_off_high) AS ohi_c
      FROM d
     GROUP BY d.as_found, d.stepless, d.step),
  k AS (
    SELECT g.as_found, g.step, v.*
      FROM g CROSS JOIN LATERAL (VALUES
        ('V', g.sv, g.dv, g.n_v, g.m_v, g.sd_v, g.lo_v, g.hi_v, g.zv, g.on_v, g.om_v, g.osd_v, g.olo_v, g.ohi_v,
         p_v_lower, p_v_upper),
        ('C', g.sc, g.dc, g.n_c, g.m_c, g.sd_c, g.lo_c, g.hi_c, g.zc, g.on_c, g.om_c, g.osd_c, g.olo_c, g.ohi_c,
         p_c_lower, p_c_upper))
        AS v(kind, setting, display, n, mean, sd, low, high, zone, out_n, out_mean, out_sd, out_low, out_high,
             out_lower, out_upper))
  SELECT k.as_found, k.kind, k.step, k.setting, k.display, k.n, k.mean, k.sd, k.low, k.high, b.band, k.zone,
         CASE WHEN k.sd > 0 THEN least(b.band - k.mean, k.mean + b.band) / (3 * k.sd) END,
         k.out_n, k.out_mean, k.out_sd, k.out_low, k.out_high, k.out_lower, k.out_upper,
         CASE WHEN k.out_sd > 0 THEN least(k.out_upper - k.out_mean, k.out_mean - k.out_lower) / (3 * k.out_sd) END
    FROM k CROSS JOIN LATERAL (SELECT public.accuracy_band(k.kind = 'V', k.display) AS band) b
   ORDER BY k.kind DESC, k.as_found DESC, k.setting, k.step
$$;

-- A station adds events through add_calibration_events alone, which no other login may run
-- (with its owner's rights it would add events for any station); the readers read the new
-- tables as the others.
DO $$
BEGIN
  REVOKE ALL ON event_point_lists, event_points, unit_first_events, point_sums FROM PUBLIC;
  REVOKE EXECUTE ON FUNCTION add_calibration_events(text, text, bigint[], text[], jsonb[]) FROM PUBLIC;
  IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'calibration_station') THEN
    REVOKE INSERT ON calibration_events FROM calibration_station;
    REVOKE USAGE ON SEQUENCE calibration_events_id_seq FROM calibration_station;
    GRANT SELECT ON event_point_lists, event_points, unit_first_events, point_sums TO calibration_station;
    GRANT EXECUTE ON FUNCTION add_calibration_events(text, text, bigint[], text[], jsonb[]) TO calibration_station;
  END IF;
  IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'calibration_reader') THEN
    GRANT SELECT ON event_point_lists, event_points, unit_first_events, point_sums TO calibration_reader;
  END IF;
END $$;

COMMIT;
