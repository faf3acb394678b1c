-- Upgrades the line's central records from schema version 6 to 7 (run once, by the
-- schema's owner):
--   psql -d calibration -f schema/upgrade-7.sql
-- Version 7 keeps every calibration: `units` holds a unit's latest save, and each report save
-- applied is also a calibration event of its own (calibration_events, its test points in
-- event_points), never changed or removed, so a recall finds every unit a reference verified,
-- a unit failed and passed again counts its first failure, and a serial's history stays. Each
-- station also keeps a row of its own up to date (station_status: what it is doing, its
-- backlog, its references), and the SELECT-only role calibration_reader is made for the line's
-- readers. The upgrade makes one event from each unit kept so far, marked migrated. It only
-- adds: stations of version 3 to 6 send entries that become events unchanged.
BEGIN;

INSERT INTO schema_version VALUES (7, 3);

-- A text the stations keep as a number, or NULL (empty, an overload, a typing error).
CREATE FUNCTION as_number(t text) RETURNS double precision LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT CASE WHEN t ~ '^\s*[-+]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]{1,3})?\s*$' THEN t::float8 END
$$;

-- A saved Pass column as the verdict: -1 passed, 0 failed (any other number: not 0 passed).
CREATE FUNCTION passed_of(pass text) RETURNS boolean LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT coalesce(as_number(pass) <> 0, false)
$$;

-- The supply model of a rated voltage: the model whose rating has this whole part.
CREATE FUNCTION supply_model_of(max_v text) RETURNS text LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT CASE trunc(as_number(max_v)) WHEN 20 THEN 'KVR-1010' WHEN 40 THEN 'KVR-1105' WHEN 60 THEN 'KVR-1203' END
$$;

-- The half-width of the accuracy band around a Display value, as the stations judge Output:
-- voltage 1 % of the reading plus 5 counts of 10 mV up to 5 V and 2 counts above; current
-- 1 % plus 2 mA above 0.5 A, 10 mA up to it.
CREATE FUNCTION accuracy_band(voltage boolean, display double precision) RETURNS double precision
  LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT CASE WHEN display IS NULL THEN NULL
              WHEN voltage THEN CASE WHEN display = 0 THEN 0.05
                                     ELSE (CASE WHEN display <= 5 THEN 5 ELSE 2 END / (display * 100) + 0.01) * display END
              WHEN display > 0.5 THEN (2 / (display * 1000) + 0.01) * display
              ELSE 0.01 END
$$;

-- One row an applied report save, in the order the server applied them (id). Its identity is
-- the save's own (station, serial, save time, digest of the entry), not the outbox key: a
-- restored or copied file that resends its entries under a new file id adds no event. Saves of
-- one file keep their order by entry_id. at: the save's time, or its test date for a save
-- without one. min_margin: the nearest any of its points came to its limit, as a share of
-- that point's band (the band, or under guarded acceptance the guarded zone; below 0 outside;
-- an overload -1). migrated: made by this upgrade from a unit's row (what came before it is
-- not known, so it is left out of first-pass yield).
CREATE TABLE calibration_events (
  id                bigserial PRIMARY KEY,
  station           text NOT NULL,
  sn                text NOT NULL,
  sn_key            text NOT NULL,
  saved_at          timestamptz,
  at                timestamptz NOT NULL,
  digest            text,
  file_id           text,
  entry_id          bigint,
  test_date         date,
  pass              text,
  passed            boolean NOT NULL,
  as_found_pass     boolean,  -- NULL: not measured as found
  test_by_p31       text,
  test_by_qa        text,
  client_model      text,
  supply_model      text,
  max_v             text,
  max_c             text,
  c_time_d          double precision,
  c_time_v          double precision,
  c_time_c          double precision,
  t_time            integer,
  meter_maker       text,
  meter_model       text,
  meter_serial      text,
  meter_firmware    text,
  meter_cal_due     date,
  meter_certificate text,
  shunt_id          text,
  shunt_ohms        double precision,
  shunt_cal_due     date,
  shunt_certificate text,
  decision_rule     text,
  budget_version    integer,
  report_number     text,
  min_margin        double precision,
  migrated          boolean NOT NULL DEFAULT false,
  applied_at        timestamptz NOT NULL DEFAULT now()
);
CREATE UNIQUE INDEX calibration_events_save ON calibration_events (station, sn_key, saved_at, digest);
-- A serial's history, and the event before another of the same unit (first-pass yield).
CREATE INDEX calibration_events_unit ON calibration_events (sn_key, at, id);
-- A reference's events, nearest their limits first.
CREATE INDEX calibration_events_meter ON calibration_events (meter_serial, min_margin, id) WHERE meter_serial IS NOT NULL;
CREATE INDEX calibration_events_shunt ON calibration_events (shunt_id, min_margin, id) WHERE shunt_id IS NOT NULL;
-- Yields by date, and a supply model's points over a period.
CREATE INDEX calibration_events_date ON calibration_events (test_date);
CREATE INDEX calibration_events_model ON calibration_events (supply_model, test_date);

-- An event's test points as its report held them (the texts) and as numbers, as left and as
-- found, each with the U, TUR, guarded zone and guard of its voltage (_v) and current (_c)
-- Output where they were stored.
CREATE TABLE event_points (
  event_id bigint NOT NULL REFERENCES calibration_events,
  station  text NOT NULL,
  as_found boolean NOT NULL,
  ord      integer NOT NULL,
  step     text,
  sv       text,
  dv       text,
  ov       text,
  sc       text,
  dc       text,
  oc       text,
  -- The texts as numbers (NULL: empty, an overload, no number), for the readers' statistics.
  setting_v double precision,
  display_v double precision,
  output_v  double precision,
  setting_c double precision,
  display_c double precision,
  output_c  double precision,
  u_v      double precision,
  tur_v    double precision,
  zone_v   double precision,
  guard_v  text,
  u_c      double precision,
  tur_c    double precision,
  zone_c   double precision,
  guard_c  text,
  PRIMARY KEY (event_id, as_found, ord)
);

-- Events are kept as they were made: no one changes or removes one (an owner who must, drops
-- the trigger first, on purpose).
CREATE FUNCTION refuse_event_change() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  RAISE EXCEPTION 'calibration events are kept as they were applied: % on % is refused', TG_OP, TG_TABLE_NAME
    USING ERRCODE = 'insufficient_privilege';
END $$;

DO $$
DECLARE
  t text;
BEGIN
  FOREACH t IN ARRAY ARRAY['calibration_events', 'event_points'] LOOP
    EXECUTE format('CREATE TRIGGER %I BEFORE UPDATE OR DELETE OR TRUNCATE ON %I FOR EACH STATEMENT '
                   'EXECUTE FUNCTION refuse_event_change()', t || '_kept', t);
    EXECUTE format('CREATE TRIGGER %I AFTER INSERT ON %I REFERENCING NEW TABLE AS new_rows FOR EACH STATEMENT '
                   'EXECUTE FUNCTION refuse_other_station_rows()', t || '_station_insert', t);
  END LOOP;
END $$;

-- Each station's own row, written at each change of its state and at least every 30 s while
-- it runs (never queued: a heartbeat that cannot be sent is dropped). updated_at is the
-- server's clock, so a reader tells a silent station by it whatever the station's clock says.
-- state: idle, stage, result, eeprom, stopped or closed; stage and progress (0 to 1) with the
-- serial in work; refs: the references with their due dates ([{"kind", "id", "due"}, ...]).
CREATE TABLE station_status (
  station      text PRIMARY KEY,
  host         text,
  version      text,
  state        text NOT NULL,
  detail       text,
  serial       text,
  stage        integer,
  progress     double precision,
  last_unit    text,
  last_verdict text,
  backlog      integer,
  parked       integer,
  refs         jsonb,
  records      text,
  station_time timestamptz,
  updated_at   timestamptz NOT NULL DEFAULT now()
);
CREATE TRIGGER station_status_station_insert AFTER INSERT ON station_status
  REFERENCING NEW TABLE AS new_rows FOR EACH STATEMENT EXECUTE FUNCTION refuse_other_station_rows();
CREATE TRIGGER station_status_station_update AFTER UPDATE ON station_status
  REFERENCING OLD TABLE AS old_rows NEW TABLE AS new_rows FOR EACH STATEMENT EXECUTE FUNCTION refuse_other_station_rows();
CREATE TRIGGER station_status_station_delete AFTER DELETE ON station_status
  REFERENCING OLD TABLE AS old_rows FOR EACH STATEMENT EXECUTE FUNCTION refuse_other_station_rows();

-- The line's readers (the line view) read and never write: calibration_reader is made here
-- when the owner may make roles; otherwise the administrator makes it (NOLOGIN) and runs this
-- block's grants again (docs/line.md).
DO $$
BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'calibration_reader') THEN
    BEGIN
      CREATE ROLE calibration_reader NOLOGIN;
    EXCEPTION WHEN insufficient_privilege THEN
      RAISE NOTICE 'the role calibration_reader could not be made by %: an administrator makes it '
                   '(CREATE ROLE calibration_reader NOLOGIN) and grants it SELECT on the schema''s tables', current_user;
    END;
  END IF;
  REVOKE ALL ON calibration_events, event_points, station_status FROM PUBLIC;
  IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'calibration_station') THEN
    GRANT SELECT, INSERT ON calibration_events, event_points TO calibration_station;
    GRANT USAGE ON SEQUENCE calibration_events_id_seq TO calibration_station;
    GRANT SELECT, INSERT, UPDATE ON station_status TO calibration_station;
  END IF;
  IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'calibration_reader') THEN
    GRANT USAGE ON SCHEMA public TO calibration_reader;
    GRANT SELECT ON ALL TABLES IN SCHEMA public TO calibration_reader;
  END IF;
END $$;

-- How near a point's Output came to its limit, as a share of its band: the band under simple
-- acceptance, the guarded zone (none without a U) under guarded; below 0 outside, an overload
-- -1, NULL for a point without both values. (PL/pgSQL: a SQL function that is not inlined
-- is planned again at every call, and an event calls it for each point.)
CREATE FUNCTION point_margin(display double precision, output double precision, overload boolean,
                             zone double precision, voltage boolean, rule text)
  RETURNS double precision LANGUAGE plpgsql IMMUTABLE PARALLEL SAFE AS $$
DECLARE
  band double precision := accuracy_band(voltage, display);
BEGIN
  IF overload THEN
    RETURN -1;
  ELSIF band > 0 AND output IS NOT NULL THEN
    RETURN (CASE WHEN rule = 'guarded' THEN coalesce(zone, 0) ELSE band END - abs(output - display)) / band;
  END IF;
  RETURN NULL;
END $$;

-- A text as a date or an integer, or NULL when it is none: an event's references are read
-- from any save, also one whose unit row here did not read them.
CREATE FUNCTION as_date(t text) RETURNS date LANGUAGE plpgsql IMMUTABLE PARALLEL SAFE AS $$
BEGIN
  RETURN t::date;
EXCEPTION WHEN OTHERS THEN
  RETURN NULL;
END $$;

CREATE FUNCTION as_integer(t text) RETURNS integer LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT CASE WHEN abs(as_number(t)) < 2e9 THEN round(as_number(t))::integer END
$$;

-- Adds the events of report saves and their points, all in one statement (a statement an
-- event cost more than the rest of a save): nothing for a save applied before under any file
-- id. p_items: [{"station", "file_id", "entry_id", "digest", "migrated", "e": a report entry
-- as apply_entries reads it}, ...], in the order their events are to be numbered. Every value
-- is read so that no text can make it fail: the saves have been applied already.
CREATE FUNCTION add_calibration_events(p_items jsonb[]) RETURNS void LANGUAGE plpgsql
  SET search_path = pg_catalog, public, pg_temp AS $$
BEGIN
  WITH items AS MATERIALIZED (
    SELECT t.k, nextval('calibration_events_id_seq') AS id, t.i->>'station' AS station, t.i->>'file_id' AS file_id,
           (t.i->>'entry_id')::bigint AS entry_id, t.i->>'digest' AS digest,
           coalesce((t.i->>'migrated')::boolean, false) AS migrated, t.i->'e' AS e, t.i->'e'->'unit' AS u,
           CASE WHEN jsonb_typeof(t.i->'e'->'references') = 'object' THEN t.i->'e'->'references' ELSE '{}' END AS r,
           CASE WHEN jsonb_typeof(t.i->'e'->'as_found') = 'object' AND t.i->'e'->'as_found' <> '{}'
                THEN t.i->'e'->'as_found' END AS f
      FROM unnest(p_items) WITH ORDINALITY AS t(i, k)),
  figures AS (
    SELECT DISTINCT ON (it.id, x.f->>0, x.f->>1) it.id, x.f->>0 AS tbl, x.f->>1 AS step, as_number(x.f->>2) AS u,
           as_number(x.f->>3) AS tur, as_number(x.f->>4) AS zone, nullif(x.f->>5, '') AS guard
      FROM items it,
           jsonb_array_elements(CASE WHEN jsonb_typeof(it.e->'figures') = 'array' THEN it.e->'figures' ELSE '[]' END)
           WITH ORDINALITY AS x(f, ord)
     ORDER BY it.id, x.f->>0, x.f->>1, x.ord),
  rows_ AS (
    SELECT it.id, false AS as_found, x.r, x.ord
      FROM items it,
           jsonb_array_elements(CASE WHEN jsonb_typeof(it.e->'rows') = 'array' THEN it.e->'rows' ELSE '[]' END)
           WITH ORDINALITY AS x(r, ord)
    UNION ALL
    SELECT it.id, true, x.r, x.ord
      FROM items it,
           jsonb_array_elements(CASE WHEN jsonb_typeof(it.f->'rows') = 'array' THEN it.f->'rows' ELSE '[]' END)
           WITH ORDINALITY AS x(r, ord)),
  points AS MATERIALIZED (
    SELECT p.id, p.as_found, p.ord::integer AS ord, p.r->>0 AS step, p.r->>1 AS sv, p.r->>2 AS dv, p.r->>3 AS ov,
           p.r->>4 AS sc, p.r->>5 AS dc, p.r->>6 AS oc, as_number(p.r->>1) AS setting_v,
           as_number(p.r->>2) AS display_v, as_number(p.r->>3) AS output_v, as_number(p.r->>4) AS setting_c,
           as_number(p.r->>5) AS display_c, as_number(p.r->>6) AS output_c, fv.u AS u_v, fv.tur AS tur_v,
           fv.zone AS zone_v, fv.guard AS guard_v, fc.u AS u_c, fc.tur AS tur_c, fc.zone AS zone_c, fc.guard AS guard_c
      FROM rows_ p
      LEFT JOIN figures fv ON fv.id = p.id AND fv.tbl = CASE WHEN p.as_found THEN 'FV' ELSE 'V' END
                          AND fv.step = p.r->>0
      LEFT JOIN figures fc ON fc.id = p.id AND fc.tbl = CASE WHEN p.as_found THEN 'FC' ELSE 'C' END
                          AND fc.step = p.r->>0),
  margins AS (
    SELECT p.id, least(min(point_margin(p.display_v, p.output_v, p.ov = 'OVLD', p.zone_v, true, it.r->>'DecisionRule')),
                       min(point_margin(p.display_c, p.output_c, p.oc = 'OVLD', p.zone_c, false, it.r->>'DecisionRule')))
                 AS margin
      FROM points p JOIN items it ON it.id = p.id
     WHERE NOT p.as_found
     GROUP BY p.id),
  events AS (
    INSERT INTO calibration_events (id, station, sn, sn_key, saved_at, at, digest, file_id, entry_id, test_date, pass,
                                    passed, as_found_pass, test_by_p31, test_by_qa, client_model, supply_model, max_v,
                                    max_c, c_time_d, c_time_v, c_time_c, t_time, meter_maker, meter_model,
                                    meter_serial, meter_firmware, meter_cal_due, meter_certificate, shunt_id,
                                    shunt_ohms, shunt_cal_due, shunt_certificate, decision_rule, budget_version,
                                    report_number, min_margin, migrated)
    SELECT it.id, it.station, it.u->>'SN', upper(it.u->>'SN'), (it.e->>'saved_at')::timestamptz,
           coalesce((it.e->>'saved_at')::timestamptz,
                    coalesce(as_date(it.u->>'DateQA'), as_date(it.u->>'DateP31'))::timestamptz, now()),
           it.digest, it.file_id, it.entry_id, coalesce(as_date(it.u->>'DateQA'), as_date(it.u->>'DateP31')),
           it.u->>'Pass', passed_of(it.u->>'Pass'),
           CASE WHEN it.f IS NULL OR (it.f->>'VoltagePass' IS NULL AND it.f->>'CurrentPass' IS NULL) THEN NULL
                ELSE coalesce(as_number(it.f->>'VoltagePass') <> 0, true)
                     AND coalesce(as_number(it.f->>'CurrentPass') <> 0, true) END,
           it.u->>'TestByP31', it.u->>'TestByQA', it.u->>'ModelClt', supply_model_of(it.u->>'MaxV'), it.u->>'MaxV',
           it.u->>'MaxC', as_number(it.u->>'CTimeD'), as_number(it.u->>'CTimeV'), as_number(it.u->>'CTimeC'),
           as_integer(it.u->>'TTime'), it.r->>'MeterMaker', it.r->>'MeterModel', nullif(it.r->>'MeterSerial', ''),
           it.r->>'MeterFirmware', as_date(it.r->>'MeterCalDue'), it.r->>'MeterCertificate',
           nullif(it.r->>'ShuntId', ''), as_number(it.r->>'ShuntOhms'), as_date(it.r->>'ShuntCalDue'),
           it.r->>'ShuntCertificate', it.r->>'DecisionRule', as_integer(it.r->>'BudgetVersion'),
           it.r->>'ReportNumber', m.margin, it.migrated
      FROM items it LEFT JOIN margins m ON m.id = it.id
     ORDER BY it.k
    ON CONFLICT DO NOTHING
    RETURNING id, station)
  INSERT INTO event_points (event_id, station, as_found, ord, step, sv, dv, ov, sc, dc, oc, setting_v, display_v,
                            output_v, setting_c, display_c, output_c, u_v, tur_v, zone_v, guard_v, u_c, tur_c, zone_c,
                            guard_c)
    SELECT p.id, ev.station, p.as_found, p.ord, p.step, p.sv, p.dv, p.ov, p.sc, p.dc, p.oc, p.setting_v, p.display_v,
           p.output_v, p.setting_c, p.display_c, p.output_c, p.u_v, p.tur_v, p.zone_v, p.guard_v, p.u_c, p.tur_c,
           p.zone_c, p.guard_c
      FROM points p JOIN events ev ON ev.id = p.id;
END $$;
-- As version 6 applies a batch, and keeps each report save as a calibration event.
-- p_batch: [{"id": <entry id>, "digest": <sha-256 of the entry as queued>, "entry": <the
-- entry, its unit in the server's form>}, ...]. One row back for each entry in order:
-- applied, or refused with the SQLSTATE and message that refused it. It stops early with
-- "reused" (the entry id was applied before with other contents: the file's id is reused)
-- or "failed" (the station name is another file's); the caller then rolls the batch back.
-- Every look-up here, the foreign keys' checks included, is by a key: plans made while the
-- tables are small (a new server taking a station's backlog) would otherwise scan whole
-- tables for as long as the sender's session lasts, each check slower as the tables grow.
CREATE OR REPLACE FUNCTION apply_entries(p_file_id text, p_station text, p_successor_of text, p_batch json)
  RETURNS TABLE (r_entry bigint, r_outcome text, r_state text, r_message text)
  LANGUAGE plpgsql SET search_path = pg_catalog, public, pg_temp AS $$
DECLARE
  item json;
  e jsonb;
  u jsonb;
  kind_ text;
  sn_ text;
  digest_ text;
  applied_digest text;
  held_by text;
  n bigint;
  already boolean;
  name_held boolean := false;
  events_ jsonb[] := '{}';
BEGIN
  FOR item IN SELECT t.value FROM json_array_elements(p_batch) WITH ORDINALITY AS t(value, ord) ORDER BY t.ord LOOP
    r_entry := (item->>'id')::bigint;
    r_state := NULL;
    r_message := NULL;
    digest_ := item->>'digest';
    kind_ := item->'entry'->>'kind';
    IF kind_ IS NULL OR kind_ NOT IN ('unit', 'report', 'eeprom') THEN
      r_outcome := 'refused';
      r_message := format('outbox entry %s is not one this station writes (unreadable, or of an unknown kind)', r_entry);
      RETURN NEXT;
      CONTINUE;
    END IF;
    BEGIN
      -- Parsed once: a json value is parsed again at every look-up.
      e := (item->'entry')::jsonb;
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
        -- A save older than the row the server has changes nothing: by the save's time, or
        -- by date and save count where one has none.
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
        IF kind_ = 'report' AND n > 0 THEN
          DELETE FROM report_rows WHERE station = p_station AND sn = sn_;
          INSERT INTO report_rows (station, sn, ord, step, sv, dv, ov, sc, dc, oc)
            SELECT p_station, sn_, t.ord, t.r->>0, t.r->>1, t.r->>2, t.r->>3, t.r->>4, t.r->>5, t.r->>6
            FROM jsonb_array_elements(coalesce(e->'rows', '[]')) WITH ORDINALITY AS t(r, ord);
          -- A report saved without references or results as found leaves none behind.
          DELETE FROM unit_references WHERE station = p_station AND sn = sn_;
          DELETE FROM as_found WHERE station = p_station AND sn = sn_;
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
          DELETE FROM point_figures WHERE station = p_station AND sn = sn_;
          INSERT INTO point_figures (station, sn, ord, point_table, step, u, tur, zone, guard)
            SELECT p_station, sn_, t.ord, t.f->>0, t.f->>1, (t.f->>2)::float8, (t.f->>3)::float8,
                   (t.f->>4)::float8, nullif(t.f->>5, '')
            FROM jsonb_array_elements(coalesce(e->'figures', '[]')) WITH ORDINALITY AS t(f, ord);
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
        events_ := array_append(events_, jsonb_build_object('station', p_station, 'file_id', p_file_id,
                                                            'entry_id', r_entry, 'digest', digest_, 'e', e));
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
  IF cardinality(events_) > 0 THEN
    PERFORM add_calibration_events(events_);
  END IF;
END $$;

-- One event from each unit kept so far, marked migrated, in the order the units were saved.
-- A thousand units a statement: ten years of a line are too many to hold at once.
DO $$
DECLARE
  made bigint;
  batch jsonb[];
BEGIN
  FOR batch IN
    SELECT array_agg(x.item ORDER BY x.ord) FROM (
      SELECT row_number() OVER (ORDER BY coalesce(un.saved_at, coalesce(un.date_qa, un.date_p31)::timestamptz),
                                         un.station, un.sn) AS ord,
             jsonb_build_object(
      'station', un.station, 'file_id', un.file_id, 'entry_id', un.entry_id, 'migrated', true,
      'e', jsonb_build_object(
          'saved_at', un.saved_at,
          'unit', jsonb_build_object('SN', un.sn, 'ModelClt', un.model_clt, 'MaxV', un.max_v, 'MaxC', un.max_c,
                                     'TEquipment', un.t_equipment, 'AmbientTemp', un.ambient_temp,
                                     'TestByP31', un.test_by_p31, 'TestByQA', un.test_by_qa, 'DateP31', un.date_p31,
                                     'DateQA', un.date_qa, 'Pass', un.pass, 'CTimeD', un.c_time_d,
                                     'CTimeV', un.c_time_v, 'CTimeC', un.c_time_c, 'TTime', un.t_time),
          'rows', (SELECT coalesce(jsonb_agg(jsonb_build_array(r.step, r.sv, r.dv, r.ov, r.sc, r.dc, r.oc) ORDER BY r.ord),
                                   '[]')
                     FROM report_rows r WHERE r.station = un.station AND r.sn = un.sn),
          'as_found', (SELECT jsonb_build_object(
                                  'VoltagePass', CASE a.voltage_pass WHEN true THEN '-1' WHEN false THEN '0' END,
                                  'CurrentPass', CASE a.current_pass WHEN true THEN '-1' WHEN false THEN '0' END,
                                  'rows', (SELECT coalesce(jsonb_agg(jsonb_build_array(r.step, r.sv, r.dv, r.ov, r.sc,
                                                                                       r.dc, r.oc) ORDER BY r.ord), '[]')
                                             FROM as_found_rows r WHERE r.station = un.station AND r.sn = un.sn))
                         FROM as_found a WHERE a.station = un.station AND a.sn = un.sn),
          'references', (SELECT jsonb_build_object(
                                    'MeterMaker', x.meter_maker, 'MeterModel', x.meter_model,
                                    'MeterSerial', x.meter_serial, 'MeterFirmware', x.meter_firmware,
                                    'MeterCalDue', x.meter_cal_due, 'MeterCertificate', x.meter_certificate,
                                    'ShuntId', x.shunt_id, 'ShuntOhms', x.shunt_ohms, 'ShuntCalDue', x.shunt_cal_due,
                                    'ShuntCertificate', x.shunt_certificate, 'DecisionRule', x.decision_rule,
                                    'BudgetVersion', x.budget_version, 'ReportNumber', x.report_number)
                           FROM unit_references x WHERE x.station = un.station AND x.sn = un.sn),
          'figures', (SELECT coalesce(jsonb_agg(jsonb_build_array(f.point_table, f.step, f.u, f.tur, f.zone, f.guard)
                                                ORDER BY f.ord), '[]')
                        FROM point_figures f WHERE f.station = un.station AND f.sn = un.sn))) AS item
        FROM units un) x
     GROUP BY (x.ord - 1) / 1000
     ORDER BY min(x.ord)
  LOOP
    PERFORM add_calibration_events(batch);
  END LOOP;
  SELECT count(*) INTO made FROM calibration_events WHERE migrated;
  RAISE NOTICE 'version 7: % calibration events made from the units kept so far (marked migrated)', made;
END $$;

-- What the line's readers ask. Each is one statement over the indexes above; a caller pages
-- with LIMIT and OFFSET or its own keys.

-- The events a reference verified in a period (a meter's serial, or a shunt's id), nearest
-- their limits first.
CREATE FUNCTION reference_events(p_meter_serial text, p_shunt_id text, p_from date, p_to date)
  RETURNS SETOF calibration_events LANGUAGE sql STABLE AS $$
  SELECT e.* FROM public.calibration_events e
   WHERE (p_meter_serial IS NULL OR e.meter_serial = p_meter_serial)
     AND (p_shunt_id IS NULL OR e.shunt_id = p_shunt_id)
     AND (p_meter_serial IS NOT NULL OR p_shunt_id IS NOT NULL)
     AND e.test_date BETWEEN p_from AND p_to
   ORDER BY e.min_margin NULLS LAST, e.id
$$;

-- A serial's calibrations on every station, oldest first (its points: event_points by id).
CREATE FUNCTION unit_history(p_sn text) RETURNS SETOF calibration_events LANGUAGE sql STABLE AS $$
  SELECT e.* FROM public.calibration_events e WHERE e.sn_key = upper(p_sn) ORDER BY e.at, e.id
$$;

-- First-pass and final yield in a period by day or week (p_by), station and supply model.
-- First pass: a unit's first event ever, on any station, decides, counted where it falls (a
-- unit whose first known event was migrated is left out). Final: each unit's latest event in
-- the period, counted where it falls.
CREATE FUNCTION line_yield(p_from date, p_to date, p_by text DEFAULT 'day')
  RETURNS TABLE (period date, station text, supply_model text, first_units bigint, first_passed bigint,
                 final_units bigint, final_passed bigint)
  LANGUAGE sql STABLE AS $$
  WITH span AS (
    SELECT e.id, e.sn_key, e.at, e.test_date, e.station, e.supply_model, e.passed, e.migrated
      FROM public.calibration_events e WHERE e.test_date BETWEEN p_from AND p_to),
  firsts AS (
    SELECT date_trunc(p_by, s.test_date)::date AS period, s.station, s.supply_model, count(*) AS units,
           count(*) FILTER (WHERE s.passed) AS passed
      FROM span s
     WHERE NOT s.migrated
       AND NOT EXISTS (SELECT 1 FROM public.calibration_events o
                        WHERE o.sn_key = s.sn_key AND (o.at < s.at OR (o.at = s.at AND o.id < s.id)))
     GROUP BY 1, 2, 3),
  lasts AS (
    SELECT date_trunc(p_by, l.test_date)::date AS period, l.station, l.supply_model, count(*) AS units,
           count(*) FILTER (WHERE l.passed) AS passed
      FROM (SELECT DISTINCT ON (s.sn_key) s.* FROM span s ORDER BY s.sn_key, s.at DESC, s.id DESC) l
     GROUP BY 1, 2, 3)
  SELECT coalesce(f.period, l.period), coalesce(f.station, l.station), coalesce(f.supply_model, l.supply_model),
         coalesce(f.units, 0), coalesce(f.passed, 0), coalesce(l.units, 0), coalesce(l.passed, 0)
    FROM firsts f
    FULL JOIN lasts l ON l.period = f.period AND l.station = f.station
                     AND l.supply_model IS NOT DISTINCT FROM f.supply_model
   ORDER BY 1, 2, 3
$$;

-- Per test point of a supply model over a period, as found and as left, for voltage (V) and
-- current (C): the distribution of Output − Display against the band at the mean Display
-- (what the verdict judges; with the mean guarded zone) and of Display − Setting against the
-- Out limits given (the stations' settings, not stored with a report). Cpk is NULL where it
-- cannot be formed (fewer than two values, no spread, no limits).
CREATE FUNCTION point_distribution(p_supply_model text, p_from date, p_to date,
                                   p_v_lower double precision, p_v_upper double precision,
                                   p_c_lower double precision, p_c_upper double precision)
  RETURNS TABLE (as_found boolean, kind text, step text, setting double precision, display double precision,
                 n bigint, mean double precision, sd double precision, low double precision, high double precision,
                 band double precision, zone double precision, cpk double precision,
                 out_n bigint, out_mean double precision, out_sd double precision, out_low double precision,
                 out_high double precision, out_lower double precision, out_upper double precision,
                 out_cpk double precision)
  LANGUAGE sql STABLE PARALLEL SAFE AS $$
  -- One pass over the points (both tables' columns at once), then a row a table.
  WITH g AS (
    SELECT p.as_found, p.step,
           avg(p.setting_v) AS sv, avg(p.display_v) AS dv, avg(p.zone_v) AS zv,
           count(p.output_v - p.display_v) AS n_v, avg(p.output_v - p.display_v) AS m_v,
           stddev_samp(p.output_v - p.display_v) AS sd_v, min(p.output_v - p.display_v) AS lo_v,
           max(p.output_v - p.display_v) AS hi_v, count(p.display_v - p.setting_v) AS on_v,
           avg(p.display_v - p.setting_v) AS om_v, stddev_samp(p.display_v - p.setting_v) AS osd_v,
           min(p.display_v - p.setting_v) AS olo_v, max(p.display_v - p.setting_v) AS ohi_v,
           avg(p.setting_c) AS sc, avg(p.display_c) AS dc, avg(p.zone_c) AS zc,
           count(p.output_c - p.display_c) AS n_c, avg(p.output_c - p.display_c) AS m_c,
           stddev_samp(p.output_c - p.display_c) AS sd_c, min(p.output_c - p.display_c) AS lo_c,
           max(p.output_c - p.display_c) AS hi_c, count(p.display_c - p.setting_c) AS on_c,
           avg(p.display_c - p.setting_c) AS om_c, stddev_samp(p.display_c - p.setting_c) AS osd_c,
           min(p.display_c - p.setting_c) AS olo_c, max(p.display_c - p.setting_c) AS ohi_c
      FROM public.calibration_events e
      JOIN public.event_points p ON p.event_id = e.id
     WHERE e.supply_model = p_supply_model AND e.test_date BETWEEN p_from AND p_to
     GROUP BY p.as_found, p.step),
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

-- Every station's row, and whether it has been silent for 90 s (by the server's clock).
CREATE VIEW line_status AS
  SELECT s.*, now() - s.updated_at > interval '90 seconds' AS silent FROM station_status s;

DO $$
BEGIN
  IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'calibration_reader') THEN
    GRANT SELECT ON line_status TO calibration_reader;
    GRANT EXECUTE ON ALL FUNCTIONS IN SCHEMA public TO calibration_reader;
  END IF;
END $$;

COMMIT;
