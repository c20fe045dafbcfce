INSERT INTO t (a, b) VALUES ('x,y', 'It''s'), (1, NOW());
insert into t values 'a\'b', "c";
