-- The store the third version of the program wrote of everyFieldSet(21, false) and
-- everyFieldSet(22, true) in job_store_test.cpp, as sqlite3 dumps it.
PRAGMA foreign_keys=OFF;
BEGIN TRANSACTION;
CREATE TABLE jobs(
  slot INTEGER PRIMARY KEY, state INTEGER NOT NULL,
  host TEXT, path TEXT, referer TEXT, user_agent TEXT, cookie TEXT, stream INTEGER, from_browser INTEGER,
  page_title TEXT, rtmp_service_host TEXT, rtmp_app TEXT, rtmp_swf_url TEXT, rtmp_page_url TEXT,
  rtmp_tc_url TEXT, rtmp_host TEXT, rtmp_play_path TEXT, rtmp_port INTEGER,
  seen_key TEXT, display_name TEXT, source_ext TEXT, download_path TEXT, output_path TEXT,
  convert_template TEXT, validator TEXT, expected_bytes INTEGER, joined_tracks TEXT, partial_output TEXT,
  done_bytes INTEGER, total_bytes INTEGER, done_parts INTEGER, total_parts INTEGER, disk_full INTEGER,
  audio_host TEXT, audio_path TEXT, quality_pick INTEGER, quality_height INTEGER,
  no_conversion INTEGER, delete_source_flv INTEGER, import_to_itunes INTEGER, output_folder TEXT,
  format_extension TEXT, whole_ranges TEXT);
INSERT INTO jobs VALUES(21,10,'http://host21.example','/path21.mp4?s=1','http://referer21.example/','Agent/21','Cookie: id=cookie21',2,1,'Title — 21','service21.example','app21','http://swf21.example/player.swf','http://page21.example/','rtmp://tc21.example/app','rtmphost21.example','mp4:play21',1921,'seen21','name 21','ext21','./video/QX21.parts','/out/output21.avi','-i "%s" template21 "%s"','"validator21"',21474836501,replace('./video/QX21.video.ts\n./video/QX21.audio.ts\n','\n',char(10)),'/out/partial21.avi',100021,300021,51,81,0,'https://audio21.example','/audio21.mp4',1,221,0,1,1,'/folder21/','ext21out','0-21,1000-121');
INSERT INTO jobs VALUES(22,16,'http://host22.example','/path22.mp4?s=1','http://referer22.example/','Agent/22','Cookie: id=cookie22',1,0,'Title — 22','service22.example','app22','http://swf22.example/player.swf','http://page22.example/','rtmp://tc22.example/app','rtmphost22.example','mp4:play22',1922,'seen22','name 22','ext22','./video/QX22.parts','/out/output22.avi','-i "%s" template22 "%s"','"validator22"',21474836502,replace('./video/QX22.video.ts\n./video/QX22.audio.ts\n','\n',char(10)),'/out/partial22.avi',100022,300022,52,82,1,'https://audio22.example','/audio22.mp4',2,222,1,0,1,'/folder22/','ext22out','');
CREATE TABLE headers(slot INTEGER NOT NULL, position INTEGER NOT NULL, name TEXT, value TEXT,
  PRIMARY KEY(slot, position));
INSERT INTO headers VALUES(21,0,'Cookie','id=header21');
INSERT INTO headers VALUES(21,1,'X-Header21','value — 21');
INSERT INTO headers VALUES(22,0,'Cookie','id=header22');
INSERT INTO headers VALUES(22,1,'X-Header22','value — 22');
PRAGMA user_version=3;
COMMIT;
