// The virtual test namespace of a session's models.
package '__plovik$probe#ns:7f3a9c2e-b41d!';
