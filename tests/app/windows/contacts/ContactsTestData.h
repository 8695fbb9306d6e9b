// Contact data for the contact windows' tests: a personal user's groups and
// contacts, a company's department tree, and the answers that carry them.
#pragma once

#include <string>

#include <QString>
#include <QVariantList>
#include <QVariantMap>

inline QVariantMap TestContact(qlonglong id, const QString& name, const QString& phone, const QString& memo) {
  return {{"ID", id}, {"NAME", name}, {"MPHONE", phone}, {"MEMO", memo}};
}
inline QVariantMap TestGroup(qlonglong id, const QString& name, qlonglong grade, const QVariantList& contacts) {
  return {{"ID", id}, {"NAME", name}, {"GRADE", grade}, {"CONTACT_LIST", contacts}};
}
// Two fixed groups and one of the user's own; contact 10001 is in "Friends"
// and in "Project".
inline QVariantList PersonalData() {
  return {TestGroup(9, "Friends", 9999,
                    {TestContact(10001, "Erin", "13900000001", "met at the fair"),
                     TestContact(10002, "Frank", "13900000002", "")}),
          TestGroup(8, "Colleagues", 9998, {TestContact(10003, "Grace", "13900000003", "desk 4")}),
          TestGroup(3, "Project", 1, {TestContact(10001, "Erin", "13900000001", "met at the fair")})};
}

inline QVariantMap TestDept(qlonglong id, const QString& name, const QVariantList& children, bool grade = true) {
  QVariantMap dept{{"id", id}, {"pid", 0}, {"name", name}, {"deptInfoList", children}};
  if (grade) dept.insert("grade", 1);
  return dept;
}
// Demo Company (10) with Sales (11, a leaf), Engineering (12, a leaf that
// cannot be opened) and Support (13) with its leaf Helpdesk (14).
inline QVariantList CompanyData() {
  return {TestDept(10, "Demo Company",
                   {TestDept(11, "Sales", {}), TestDept(12, "Engineering", {}, false),
                    TestDept(13, "Support", {TestDept(14, "Helpdesk", {})})})};
}

inline std::string MembersAnswer(int dept, const std::string& members) {
  return R"({"return":"200","deptId":)" + std::to_string(dept) + R"(,"userInfoList":[)" + members + "]}";
}
inline std::string Member(int id, const std::string& nick) {
  return R"({"id":)" + std::to_string(id) + R"(,"username":")" + nick + R"(","nickname":")" + nick +
         R"(","mphone":"1380000)" + std::to_string(id) + R"(","mail":")" + nick + R"(@example.com","truename":")" +
         nick + R"( True"})";
}
