/*
 * Checks which paths isOnlinePath claims, first on literal cases and then on the route table
 * itself, so a new row outside both accepted forms fails here.
 */
#include "relay/routes.h"

#include <gtest/gtest.h>

#include <string>

namespace relay {
namespace {

TEST(IsOnlinePath, CoopAndEveryPathUnderApi) {
  struct Case {
    std::string path;
    bool online;
  };
  // The prefix includes its closing slash, so "/api/" passes but "/api" and "/apix" fail; "/coop"
  // is compared whole, so "/coop/" fails.
  const Case cases[] = {
      {"/coop", true},        {"/api/", true},     {"/api/me", true},
      {"/api/nothing", true}, {"/api//me", true},  {"/api/me/x", true},
      {"/api", false},        {"/apix", false},    {"/API/me", false},
      {"/coop/", false},      {"/coop2", false},   {"/Coop", false},
      {"/", false},           {"", false},         {"/index.html", false},
      {"/x/api/me", false},   {"//api/me", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(isOnlinePath(c.path), c.online);
  }
  // Every row of the table is the relay's to answer.
  for (const onlineRoute& route : onlineRoutes()) {
    SCOPED_TRACE(route.path);
    EXPECT_TRUE(isOnlinePath(route.path));
  }
}

}  // namespace
}  // namespace relay
