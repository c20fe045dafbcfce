-- Orders exported from the shop database
CREATE TABLE orders (id INTEGER PRIMARY KEY, customer TEXT, item TEXT, quantity INTEGER, placed TEXT);
INSERT INTO orders (id, customer, item, quantity, placed) VALUES (1, 'Ada Lovelace', 'Notebook, squared', 2, '2024-03-01');
INSERT INTO orders (id, customer, item, quantity, placed) VALUES (2, 'Grace O''Hara', 'Pen (blue)', 10, '2024-03-02'), (3, 'Alan Turing', 'Chess set', 1, NULL);
INSERT INTO orders VALUES (4, 'Edsger Dijkstra', 'Whiteboard marker', 3, '2024-03-05');
